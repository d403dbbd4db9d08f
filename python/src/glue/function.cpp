#include "glue/function.hpp"

namespace vantor::py::glue {

Ref make_function(const FunctionDef& function, PyObject* module) {
  if (function.signature != nullptr) prepare_signature(*function.signature, {}, function.name, function.doc);
  // The interpreter keeps pointing at the definition for the life of the function object.
  auto* definition = new PyMethodDef{
      function.name,
      function.with_arguments != nullptr
          ? reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function.with_arguments))
          : function.no_arguments,
      function.with_arguments != nullptr ? METH_FASTCALL | METH_KEYWORDS : METH_NOARGS,
      function.doc,
  };
  Ref module_name = Ref::steal(PyObject_GetAttrString(module, "__name__"));
  return Ref::steal(PyCFunction_NewEx(definition, module, module_name.get()));
}

}  // namespace vantor::py::glue
