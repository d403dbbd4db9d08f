// A visitor made of lambdas, one per alternative of a std::variant.
//
//   std::visit(vantor::Overloaded{[](const A& a) { ... }, [](const B& b) { ... }}, value);
#pragma once

namespace vantor {

template <class... Cases>
struct Overloaded : Cases... {
  using Cases::operator()...;
};
template <class... Cases>
Overloaded(Cases...) -> Overloaded<Cases...>;

}  // namespace vantor
