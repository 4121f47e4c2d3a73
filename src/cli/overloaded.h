#pragma once
// One visitor made of several lambdas, for std::visit over a command's variant.
namespace tovak::cli {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace tovak::cli
