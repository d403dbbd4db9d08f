#include "asyncio_bridge/coroutine_call.hpp"

#include <memory>
#include <utility>

#include "glue/guard.hpp"

namespace vantor::py::bridge::detail {

namespace {

// The future (none until a call made outside a loop starts), the operation waiting to start, and
// the iterator of the future's own `__await__` once something steps the call by hand (an asyncio
// task made of it); all owned.
struct CoroutineCall {
  PyObject_HEAD
  PyObject* future;
  StartLater* start;
  PyObject* iterator;
};

CoroutineCall* as_call(PyObject* self) { return reinterpret_cast<CoroutineCall*>(self); }

// The call's future, its operation started now if it waited for a loop; null with the error set.
PyObject* future_of(CoroutineCall* call) {
  if (call->future == nullptr) {
    if (call->start == nullptr) {
      PyErr_SetString(PyExc_RuntimeError, "this call was given up before it started");
      return nullptr;
    }
    // Without a running loop it raises asyncio's error and keeps the operation for a later try.
    call->future = glue::call_guarded<PyObject*>(nullptr, [&] { return call->start->start().release(); });
    if (call->future != nullptr) delete std::exchange(call->start, nullptr);
  }
  return call->future;
}

// future.__await__(), through the future class's slot: no method to look up.
PyObject* await_future(PyObject* future) {
  auto await = reinterpret_cast<unaryfunc>(PyType_GetSlot(Py_TYPE(future), Py_am_await));
  return await != nullptr ? await(future) : PyObject_CallMethod(future, "__await__", nullptr);
}

// `await call`: the future's own iterator, so the awaiting task waits on the future itself.
PyObject* await_entry(PyObject* self) {
  PyObject* future = future_of(as_call(self));
  return future != nullptr ? await_future(future) : nullptr;
}

PyObject* iterator_of(CoroutineCall* call) {
  if (call->iterator == nullptr) {
    PyObject* future = future_of(call);
    if (future == nullptr) return nullptr;
    call->iterator = await_future(future);
  }
  return call->iterator;
}

PySendResult send_slot(PyObject* self, PyObject* sent, PyObject** result) {
  PyObject* iterator = iterator_of(as_call(self));
  if (iterator == nullptr) {
    *result = nullptr;
    return PYGEN_ERROR;
  }
  return PyIter_Send(iterator, sent, result);
}

// The operation is given up: its future cancelled, which does nothing to a future that is done, or
// the operation dropped if it has not started.
bool give_up(CoroutineCall* call) {
  delete std::exchange(call->start, nullptr);
  if (call->future == nullptr) return true;
  PyObject* cancelled = PyObject_CallMethod(call->future, "cancel", nullptr);
  Py_XDECREF(cancelled);
  return cancelled != nullptr;
}

PyObject* send_entry(PyObject* self, PyObject* sent) {
  PyObject* result = nullptr;
  if (send_slot(self, sent, &result) != PYGEN_RETURN) return result;
  // Wrapped in an instance, so that a tuple value stays one value.
  PyObject* stop = PyObject_CallFunctionObjArgs(PyExc_StopIteration, result, nullptr);
  Py_DECREF(result);
  if (stop != nullptr) {
    PyErr_SetObject(PyExc_StopIteration, stop);
    Py_DECREF(stop);
  }
  return nullptr;
}

// throw(exception) as a task throws its cancellation in: the future's iterator raises it (or, for a
// call never started, the future's class: asyncio's own rules for the arguments).
PyObject* throw_entry(PyObject* self, PyObject* args) {
  CoroutineCall* call = as_call(self);
  const bool started = call->future != nullptr;
  if (!give_up(call)) return nullptr;
  if (!started) {
    PyObject* type = PyTuple_GetItem(args, 0);
    if (type == nullptr) return nullptr;
    if (PyExceptionInstance_Check(type)) {
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(type)), type);
    } else {
      PyErr_SetObject(type, PyTuple_Size(args) > 1 ? PyTuple_GetItem(args, 1) : nullptr);
    }
    return nullptr;
  }
  PyObject* iterator = iterator_of(call);
  if (iterator == nullptr) return nullptr;
  PyObject* method = PyObject_GetAttrString(iterator, "throw");
  if (method == nullptr) return nullptr;
  PyObject* result = PyObject_Call(method, args, nullptr);
  Py_DECREF(method);
  return result;
}

PyObject* close_entry(PyObject* self, PyObject* /*unused*/) {
  if (!give_up(as_call(self))) return nullptr;
  Py_RETURN_NONE;
}

int traverse_entry(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(as_call(self)->future);
  Py_VISIT(as_call(self)->iterator);
  Py_VISIT(Py_TYPE(self));
  return 0;
}

int clear_entry(PyObject* self) {
  Py_CLEAR(as_call(self)->future);
  Py_CLEAR(as_call(self)->iterator);
  return 0;
}

void dealloc_entry(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  clear_entry(self);
  delete std::exchange(as_call(self)->start, nullptr);  // a call never awaited: nothing was started
  PyObject_GC_Del(self);
  Py_DECREF(type);
}

PyMethodDef kMethods[] = {
    {"send", &send_entry, METH_O,
     "Steps the call as a coroutine: the future to wait on, then StopIteration with the value."},
    {"throw", &throw_entry, METH_VARARGS, "Gives the call up (its operation is cancelled) and raises the exception."},
    {"close", &close_entry, METH_NOARGS, "Gives the call up: its operation is cancelled unless it has finished."},
    {nullptr, nullptr, 0, nullptr},
};

// In the cycle collector: a task stepping the call holds it, and the call's future holds the
// task's wake-up until it is done.
PyType_Slot kSlots[] = {
    {Py_am_await, reinterpret_cast<void*>(&await_entry)},
    {Py_am_send, reinterpret_cast<void*>(&send_slot)},
    {Py_tp_methods, kMethods},
    {Py_tp_traverse, reinterpret_cast<void*>(&traverse_entry)},
    {Py_tp_clear, reinterpret_cast<void*>(&clear_entry)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_entry)},
    {Py_tp_doc, const_cast<char*>("An asynchronous operation of vantor: a coroutine that its future completes.")},
    {0, nullptr},
};

PyType_Spec kSpec = {"_vantor_bridge.Call", sizeof(CoroutineCall), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, kSlots};

PyTypeObject* call_type() {
  static PyTypeObject* type = nullptr;  // made once, live for the process
  if (type == nullptr) type = reinterpret_cast<PyTypeObject*>(glue::Ref::steal(PyType_FromSpec(&kSpec)).release());
  return type;
}

glue::Ref make_call(PyObject* future, std::unique_ptr<StartLater> start) {
  CoroutineCall* call = PyObject_GC_New(CoroutineCall, call_type());
  if (call == nullptr) {
    Py_XDECREF(future);
    glue::Ref::throw_pending();
  }
  call->future = future;
  call->start = start.release();
  call->iterator = nullptr;
  PyObject_GC_Track(call);
  return glue::Ref::steal(reinterpret_cast<PyObject*>(call));
}

}  // namespace

glue::Ref started_coroutine(glue::Ref future) { return make_call(future.release(), nullptr); }

glue::Ref coroutine_to_start(std::unique_ptr<StartLater> start) { return make_call(nullptr, std::move(start)); }

}  // namespace vantor::py::bridge::detail
