// A non-owning reference to a callable, cheap to pass and never allocating.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace voralex {

template <class Sig>
class FunctionRef;

template <class R, class... Args>
class FunctionRef<R(Args...)> {
 public:
  // From a plain function.
  FunctionRef(R (*fn)(Args...)) noexcept  // NOLINT(google-explicit-constructor)
      : object_(reinterpret_cast<void*>(fn)), call_(&call_function) {}

  // From any other callable, which must outlive the reference.
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FunctionRef> &&
                                              !std::is_function_v<std::remove_reference_t<F>> &&
                                              std::is_invocable_r_v<R, F&, Args...>>>
  FunctionRef(F&& f) noexcept  // NOLINT(google-explicit-constructor)
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_(&call_object<std::remove_reference_t<F>>) {}

  R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

 private:
  static R call_function(void* fn, Args... args) {
    return reinterpret_cast<R (*)(Args...)>(fn)(std::forward<Args>(args)...);
  }
  template <class F>
  static R call_object(void* obj, Args... args) {
    return (*static_cast<F*>(obj))(std::forward<Args>(args)...);
  }

  void* object_;
  R (*call_)(void*, Args...);
};

}  // namespace voralex
