#pragma once

// The stub of a class description, for the module's .pyi (module_stub.h):
// the constructor with each parameter's type and default word, and one
// typed property per property row, in the class's own order. So a row added
// to a description reaches the stubs with no edit of its own. Types come
// from annotation.h unless a row names its own with `.type()`.
//
// A description yields two constant tables (StubRow); one plain function
// writes any class's lines from them.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "python/src/binding/annotation.h"
#include "python/src/binding/class_doc.h"

namespace revizer::python {

// The stub lines of a data class, compared field by field with objects of
// its own class and unequal to anything else: no hash (the interpreter sets
// `__hash__` to None beside a comparison), and object's own `__eq__`, so
// that checkers flag `==` with another type as always False (mypy's
// strict equality, pyright's unnecessary comparison), as it is.
inline constexpr const char* kComparedStub = "    __hash__: ClassVar[None]  # type: ignore[assignment]\n";

// The same for an enumeration, which also equals any integer of its index
// (`Decision.DENY == 1`): its `__eq__` takes any object, and no checker can
// then tell a comparison that is always False.
inline constexpr const char* kEnumComparedStub =
    "    def __eq__(self, other: object, /) -> bool: ...\n"
    "    def __ne__(self, other: object, /) -> bool: ...\n"
    "    __hash__: ClassVar[None]  # type: ignore[assignment]\n";

// A parameter or property in the stubs: its type is `type_text`, or else
// what `type()` makes.
struct StubRow {
  const char* name = nullptr;
  const char* type_text = nullptr;
  std::string (*type)() = nullptr;
  const char* default_word = nullptr;  // parameters: null when required
  bool keyword_only = false;           // parameters
  const char* doc = nullptr;           // properties: a doc for the stubs alone (class_rows.h)
};

// Appends `__new__` with `params` (when `constructor`), then `properties`.
void append_stub_rows(std::string& out, bool constructor, std::span<const StubRow> params,
                      std::span<const StubRow> properties);

// Appends `text` as an indented docstring.
void append_stub_doc(std::string& out, std::string_view text, std::string_view indent);

// Appends the method `def name(params...) -> returns: ...`, a parameter a
// line when they do not fit on one.
void append_stub_def(std::string& out, std::string_view name, const std::vector<std::string>& params,
                     std::string_view returns);

namespace detail {

// Row I of a description in the stubs: a parameter typed by its converter,
// a property by its member, unless the row names its own type.
template <const auto& Desc, std::size_t I>
constexpr StubRow stub_row() {
  using T = ClassTables<Desc>;
  using Row = typename T::template Row<I>;
  constexpr const auto& row = std::get<I>(Desc.rows);
  StubRow stub{.name = row.name, .type_text = row.annotation, .type = row.annotate, .doc = row.stub_only_doc};
  if constexpr (Row::kIsParam) {
    stub.default_word = row.default_word;
    stub.keyword_only = row.keyword_only;
    if (!row.typed) stub.type = &conv_annotation<typename Row::conv>;
  } else if constexpr (Row::kHasMember) {
    using Member = std::remove_cvref_t<decltype(std::declval<const typename T::Record&>().*row.member)>;
    if (!row.typed) stub.type = &value_annotation<Member>;
  }
  return stub;
}

// The property of a parameter row reads its member, whatever the parameter
// takes.
template <const auto& Desc, std::size_t I>
constexpr StubRow stub_property() {
  StubRow stub = stub_row<Desc, I>();
  using T = ClassTables<Desc>;
  if constexpr (T::template Row<I>::kIsParam) {
    constexpr const auto& row = std::get<I>(Desc.rows);
    using Member = std::remove_cvref_t<decltype(std::declval<const typename T::Record&>().*row.member)>;
    stub = StubRow{.name = row.name, .type = &value_annotation<Member>, .doc = row.stub_only_doc};
  }
  return stub;
}

template <const auto& Desc>
struct StubTables {
  using T = ClassTables<Desc>;
  static constexpr std::size_t kProperties = [] {
    std::size_t n = 0;
    for (bool places : T::kPlacesProperty) n += places ? 1 : 0;
    return n;
  }();
  static constexpr std::array<StubRow, T::kParams> kParams = [] {
    std::array<StubRow, T::kParams> rows{};
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      auto one = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
        if constexpr (T::template Row<J>::kIsParam) rows[T::kSlot[J]] = stub_row<Desc, J>();
      };
      (one(std::integral_constant<std::size_t, I>{}), ...);
    }(std::make_index_sequence<T::kRows>{});
    return rows;
  }();
  static constexpr std::array<StubRow, kProperties> kPropertyRows = [] {
    std::array<StubRow, kProperties> rows{};
    std::size_t next = 0;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      auto one = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
        if constexpr (T::kPlacesProperty[J]) rows[next++] = stub_property<Desc, J>();
      };
      (one(std::integral_constant<std::size_t, I>{}), ...);
    }(std::make_index_sequence<T::kRows>{});
    return rows;
  }();
};

}  // namespace detail

template <const auto& Desc>
void append_described_stub(std::string& out) {
  using S = detail::StubTables<Desc>;
  append_stub_rows(out, Desc.options.constructor, S::kParams, S::kPropertyRows);
}

}  // namespace revizer::python
