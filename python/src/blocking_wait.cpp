#include "blocking_wait.hpp"

#include <pythread.h>

#include "glue/convert.hpp"

namespace vantor::py {

bool on_main_thread() {
  // The interpreter's main thread never changes; asked once, under the lock.
  static const unsigned long main_thread = [] {
    glue::Ref threading = glue::import_module("threading");
    glue::Ref main = glue::call_method(threading.get(), "main_thread");
    glue::Ref ident = glue::Ref::steal(PyObject_GetAttrString(main.get(), "ident"));
    return glue::from_python<unsigned long>(ident.get());
  }();
  return PyThread_get_thread_ident() == main_thread;
}

}  // namespace vantor::py
