// Entry point of the extension module _vantor.
#include <Python.h>

namespace {

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_vantor", "Fast typed client for hosted language-model services.", -1,
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__vantor() { return PyModule_Create(&module_def); }
