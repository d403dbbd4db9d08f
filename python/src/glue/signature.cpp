#include "glue/signature.hpp"

#include <cstring>

namespace vantor::py::glue {

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\n')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.remove_suffix(1);
  return text;
}

// Splits "a, b=(1, 2), c='x,y'" at the commas that separate parameters.
std::vector<std::string_view> split_parameters(std::string_view list) {
  std::vector<std::string_view> parts;
  int depth = 0;
  char quote = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    char c = list[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
    } else if (c == ',' && depth == 0) {
      parts.push_back(trim(list.substr(start, i - start)));
      start = i + 1;
    }
  }
  std::string_view last = trim(list.substr(start));
  if (!last.empty()) parts.push_back(last);
  return parts;
}

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'".
std::string name_list(const std::vector<std::string_view>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      if (names.size() > 2) text += ",";
      text += (i + 1 == names.size()) ? " and " : " ";
    }
    text += "'";
    text += names[i];
    text += "'";
  }
  return text;
}

[[noreturn]] void too_many_positional(const Signature& signature, std::size_t given) {
  std::string message = signature.full_name;
  if (signature.required == signature.names.size()) {
    message += " takes " + std::to_string(signature.names.size());
  } else {
    message += " takes from " + std::to_string(signature.required) + " to " + std::to_string(signature.names.size());
  }
  message += " positional arguments but " + std::to_string(given) + (given == 1 ? " was" : " were") + " given";
  raise_type_error(message);
}

void bind_keyword(const Signature& signature, PyObject* name, PyObject* value, std::array<PyObject*, kMaxParameters>& slots) {
  if (!PyUnicode_Check(name)) raise_type_error(signature.full_name + " keywords must be strings");
  std::string_view text = utf8_view(name);
  for (std::size_t i = 0; i < signature.names.size(); ++i) {
    if (signature.names[i] != text) continue;
    if (slots[i] != nullptr) {
      raise_type_error(signature.full_name + " got multiple values for argument '" + std::string(text) + "'");
    }
    slots[i] = value;
    return;
  }
  raise_type_error(signature.full_name + " got an unexpected keyword argument '" + std::string(text) + "'");
}

void check_required(const Signature& signature, const std::array<PyObject*, kMaxParameters>& slots) {
  std::vector<std::string_view> missing;
  for (std::size_t i = 0; i < signature.required; ++i) {
    if (slots[i] == nullptr) missing.push_back(signature.names[i]);
  }
  if (missing.empty()) return;
  raise_type_error(signature.full_name + " missing " + std::to_string(missing.size()) + " required positional " +
                   (missing.size() == 1 ? "argument" : "arguments") + ": " + name_list(missing));
}

void check_prepared(const Signature& signature) {
  if (!signature.prepared) throw Panic("call of a function whose signature was never prepared");
}

}  // namespace

void prepare_signature(Signature& signature, std::string_view owner, std::string_view function, const char* doc) {
  signature.full_name = owner.empty() ? std::string(function) + "()"
                                      : std::string(owner) + "." + std::string(function) + "()";
  signature.names.clear();
  signature.required = 0;

  // The interpreter shows a text signature only when the docstring starts with the callable's own
  // name: for a constructor the class name, otherwise the function name.
  const std::string_view expected_name = function == "__new__" ? owner : function;
  std::string_view text = doc != nullptr ? std::string_view(doc) : std::string_view();
  std::size_t end = text.find(")\n--\n\n");
  if (!text.starts_with(expected_name) || text.substr(expected_name.size()).find('(') != 0 ||
      end == std::string_view::npos) {
    throw Panic("the docstring of " + signature.full_name + " must begin with its text signature \"" +
                std::string(expected_name) + "(...)\\n--\\n\\n\"");
  }
  const std::size_t open = expected_name.size();
  bool seen_default = false;
  for (std::string_view parameter : split_parameters(text.substr(open + 1, end - open - 1))) {
    if (parameter.starts_with('$')) continue;  // $self, $cls, $module
    if (parameter.starts_with('*') || parameter == "/") {
      throw Panic("unsupported parameter '" + std::string(parameter) + "' in the signature of " + signature.full_name);
    }
    std::size_t equals = parameter.find('=');
    bool has_default = equals != std::string_view::npos;
    std::string_view name = trim(parameter.substr(0, equals));
    if (!has_default && seen_default) {
      throw Panic("required parameter after optional ones in the signature of " + signature.full_name);
    }
    seen_default = seen_default || has_default;
    signature.names.emplace_back(name);
    if (!has_default) ++signature.required;
  }
  if (signature.names.size() > kMaxParameters) {
    throw Panic("too many parameters in the signature of " + signature.full_name);
  }
  signature.prepared = true;
}

void refuse_unwritable_number(std::string_view name, double value) {
  Ref shown = Converter<double>::to_python(value);
  raise(PyExc_ValueError, "argument '" + std::string(name) + "': " + std::string(kNotAJsonNumber) + ", got " +
                              str_of(shown.get()));
}

void throw_named_argument_error(std::string_view name) {
  if (PyErr_Occurred() == nullptr) Ref::throw_pending();
  Ref held_value = take_pending_exception();
  // The wrong kind of object, or a negative count; a subclass of TypeError, and every other
  // error, passes unchanged.
  PyObject* kind = held_value ? reinterpret_cast<PyObject*>(Py_TYPE(held_value.get())) : nullptr;
  const std::string refused = kind == PyExc_TypeError || kind == PyExc_ValueError ? str_of(held_value.get()) : "";
  if (kind != PyExc_TypeError && !(kind == PyExc_ValueError && refused.starts_with(kNegative))) {
    restore_exception(std::move(held_value));
    throw PythonErrorSet{};
  }
  std::string message = "argument '" + std::string(name) + "': " + refused;
  Ref text = Converter<std::string>::to_python(message);
  Ref renamed = Ref::steal(PyObject_CallFunctionObjArgs(kind, text.get(), nullptr));
  if (PyObject* cause = PyException_GetCause(held_value.get())) PyException_SetCause(renamed.get(), cause);
  PyErr_SetObject(kind, renamed.get());
  throw PythonErrorSet{};
}

void bind_vector(const Signature& signature, PyObject* const* arguments, Py_ssize_t positional_count,
                 PyObject* keyword_names, Args& out) {
  check_prepared(signature);
  const auto given = static_cast<std::size_t>(positional_count);
  if (given > signature.names.size()) too_many_positional(signature, given);
  for (std::size_t i = 0; i < given; ++i) out.values_[i] = arguments[i];
  if (keyword_names != nullptr) {
    Py_ssize_t keyword_count = PyTuple_Size(keyword_names);
    for (Py_ssize_t k = 0; k < keyword_count; ++k) {
      bind_keyword(signature, PyTuple_GetItem(keyword_names, k), arguments[positional_count + k], out.values_);
    }
  }
  check_required(signature, out.values_);
}

void bind_tuple(const Signature& signature, PyObject* positional, PyObject* keywords, Args& out) {
  check_prepared(signature);
  const Py_ssize_t count = positional != nullptr ? PyTuple_Size(positional) : 0;
  const auto given = static_cast<std::size_t>(count);
  if (given > signature.names.size()) too_many_positional(signature, given);
  for (Py_ssize_t i = 0; i < count; ++i) out.values_[static_cast<std::size_t>(i)] = PyTuple_GetItem(positional, i);
  if (keywords != nullptr) {
    Py_ssize_t position = 0;
    PyObject* name = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(keywords, &position, &name, &value)) bind_keyword(signature, name, value, out.values_);
  }
  check_required(signature, out.values_);
}

}  // namespace vantor::py::glue
