#include "asyncio_bridge/ready_awaitable.hpp"

#include "asyncio_bridge/bridge.hpp"

namespace vantor::py::bridge::detail {

namespace {

// The value or, when there is none, the exception to raise; both owned.
struct ReadyAwaitable {
  PyObject_HEAD
  PyObject* value;
  PyObject* exception;
};

ReadyAwaitable* as_ready(PyObject* self) { return reinterpret_cast<ReadyAwaitable*>(self); }

PyObject* return_self(PyObject* self) { return Py_NewRef(self); }

// `await`, `yield from` and asyncio's wrapping of awaitables all come here: the outcome at once.
PySendResult send_entry(PyObject* self, PyObject* /*sent*/, PyObject** result) {
  ReadyAwaitable* ready = as_ready(self);
  if (ready->value != nullptr) {
    *result = Py_NewRef(ready->value);
    return PYGEN_RETURN;
  }
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(ready->exception)), ready->exception);
  *result = nullptr;
  return PYGEN_ERROR;
}

// __next__, for the callers that step an iterator by hand: StopIteration carrying the value.
PyObject* next_entry(PyObject* self) {
  ReadyAwaitable* ready = as_ready(self);
  if (ready->value == nullptr) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(ready->exception)), ready->exception);
    return nullptr;
  }
  // Wrapped in an instance, so that a tuple value stays one value.
  PyObject* stop = PyObject_CallFunctionObjArgs(PyExc_StopIteration, ready->value, nullptr);
  if (stop != nullptr) {
    PyErr_SetObject(PyExc_StopIteration, stop);
    Py_DECREF(stop);
  }
  return nullptr;
}

int traverse_entry(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(as_ready(self)->value);
  Py_VISIT(as_ready(self)->exception);
  Py_VISIT(Py_TYPE(self));
  return 0;
}

int clear_entry(PyObject* self) {
  Py_CLEAR(as_ready(self)->value);
  Py_CLEAR(as_ready(self)->exception);
  return 0;
}

void dealloc_value_entry(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  clear_entry(self);
  PyObject_Free(self);
  Py_DECREF(type);
}

void dealloc_error_entry(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  clear_entry(self);
  PyObject_GC_Del(self);
  Py_DECREF(type);
}

// Two classes: the one with a value holds a finished stream item or answer, which cannot refer
// back to the awaitable made after it, so it stays outside the cycle collector (whose passes every
// allocation of a collected object brings nearer); the one with an error may be part of a cycle
// through the error's traceback.
PyType_Slot kValueSlots[] = {
    {Py_am_await, reinterpret_cast<void*>(&return_self)},
    {Py_am_send, reinterpret_cast<void*>(&send_entry)},
    {Py_tp_iter, reinterpret_cast<void*>(&return_self)},
    {Py_tp_iternext, reinterpret_cast<void*>(&next_entry)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_value_entry)},
    {Py_tp_doc, const_cast<char*>("An awaitable whose value is already known.")},
    {0, nullptr},
};
PyType_Slot kErrorSlots[] = {
    {Py_am_await, reinterpret_cast<void*>(&return_self)},
    {Py_am_send, reinterpret_cast<void*>(&send_entry)},
    {Py_tp_iter, reinterpret_cast<void*>(&return_self)},
    {Py_tp_iternext, reinterpret_cast<void*>(&next_entry)},
    {Py_tp_traverse, reinterpret_cast<void*>(&traverse_entry)},
    {Py_tp_clear, reinterpret_cast<void*>(&clear_entry)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_error_entry)},
    {Py_tp_doc, const_cast<char*>("An awaitable whose error is already known.")},
    {0, nullptr},
};

PyType_Spec kValueSpec = {"_vantor_bridge.ReadyAwaitable", sizeof(ReadyAwaitable), 0, Py_TPFLAGS_DEFAULT, kValueSlots};
PyType_Spec kErrorSpec = {"_vantor_bridge.ReadyError", sizeof(ReadyAwaitable), 0,
                          Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, kErrorSlots};

// Made once, live for the process.
PyTypeObject* make_type(PyType_Spec& spec) {
  return reinterpret_cast<PyTypeObject*>(glue::Ref::steal(PyType_FromSpec(&spec)).release());
}

}  // namespace

glue::Ref make_ready_awaitable(glue::Ref value) {
  static PyTypeObject* value_type = nullptr;
  static PyTypeObject* error_type = nullptr;
  ReadyAwaitable* ready = nullptr;
  if (value) {
    if (value_type == nullptr) value_type = make_type(kValueSpec);
    ready = PyObject_New(ReadyAwaitable, value_type);
    if (ready == nullptr) glue::Ref::throw_pending();
    ready->value = value.release();
    ready->exception = nullptr;
  } else {
    glue::Ref exception = take_pending_exception();
    if (error_type == nullptr) error_type = make_type(kErrorSpec);
    ready = PyObject_GC_New(ReadyAwaitable, error_type);
    if (ready == nullptr) glue::Ref::throw_pending();
    ready->value = nullptr;
    ready->exception = exception.release();
    PyObject_GC_Track(ready);
  }
  return glue::Ref::steal(reinterpret_cast<PyObject*>(ready));
}

}  // namespace vantor::py::bridge::detail
