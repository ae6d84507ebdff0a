#pragma once

// Python type annotations for the module's stubs, derived from the same C++
// types that do the work: a property's from its member's type, read as
// py_value.h reads it; a parameter's from its converter (convert.h), what
// it takes. Kinds the binding layer does not know specialise
// `ValueAnnotation<T>` (beside their PyValue<T>) or `ConvAnnotation<Conv>`
// with `static std::string text()`.
//
//   std::string, std::string_view   str
//   std::optional<T>                T | None
//   Box<T>                          T
//   bool, integers, double          bool, int, float
//   std::vector<T>                  list[T]
//   map from std::string to T       dict[str, T]
//   a model enumeration E           its class's name
//   a record R                      its class's name

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "model/json/kinds.h"
#include "python/src/binding/convert.h"
#include "python/src/binding/py_value.h"
#include "python/src/binding/type_object.h"

namespace revizer::python {

template <class T>
struct ValueAnnotation;

template <class Conv>
struct ConvAnnotation;

template <class T>
std::string value_annotation();

namespace detail {

template <class T>
concept HasValueAnnotation = requires { ValueAnnotation<T>::text(); };

template <class T>
concept HasConvAnnotation = requires { ConvAnnotation<T>::text(); };

inline std::string or_none(std::string annotation) { return annotation + " | None"; }

}  // namespace detail

template <class T>
std::string value_annotation() {
  if constexpr (detail::HasValueAnnotation<T>) {
    return ValueAnnotation<T>::text();
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    return "str";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (std::integral<T>) {
    return "int";
  } else if constexpr (std::is_same_v<T, double>) {
    return "float";
  } else if constexpr (json::kIsOptional<T>) {
    return detail::or_none(value_annotation<typename T::value_type>());
  } else if constexpr (json::kIsBox<T>) {
    return value_annotation<std::remove_cvref_t<decltype(*std::declval<const T&>())>>();
  } else if constexpr (json::kIsVector<T>) {
    return "list[" + value_annotation<typename T::value_type>() + "]";
  } else if constexpr (json::kIsStringMap<T>) {
    return "dict[str, " + value_annotation<typename T::mapped_type>() + "]";
  } else if constexpr (std::is_enum_v<T>) {
    return EnumClass<T>::def().name;
  } else if constexpr (std::is_pointer_v<T>) {  // a record read in place (arg::RecordRef)
    return value_annotation<std::remove_cvref_t<std::remove_pointer_t<T>>>();
  } else {
    return DataClass<T>::def().name;
  }
}

// Any of the alternatives of variant `V`, each annotated by
// `each(std::type_identity<A>{})`, by default read as its own value (a
// variant itself is a record of its own class, as py_value.h reads it).
template <class V, class Each>
std::string alternatives_annotation(Each each) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    std::string out;
    ((out += (I == 0 ? "" : " | ") + each(std::type_identity<std::variant_alternative_t<I, V>>{})), ...);
    return out;
  }(std::make_index_sequence<std::variant_size_v<V>>{});
}
template <class V>
std::string alternatives_annotation() {
  return alternatives_annotation<V>([]<class A>(std::type_identity<A>) { return value_annotation<A>(); });
}

// What a converter takes: its own annotation, else that of the value it
// makes, with None where the converter takes it (takes_none, convert.h).
template <class Conv>
std::string conv_annotation() {
  std::string text;
  if constexpr (detail::HasConvAnnotation<Conv>) {
    text = ConvAnnotation<Conv>::text();
  } else {
    text = value_annotation<typename Conv::type>();
  }
  if constexpr (takes_none<Conv>()) {
    if (text != "Any" && !text.ends_with(" | None")) text = detail::or_none(std::move(text));
  }
  return text;
}

template <>
struct ConvAnnotation<arg::Str> {
  static std::string text() { return "str"; }
};
template <>
struct ConvAnnotation<arg::Dict> {
  static std::string text() { return "dict[str, Any]"; }
};
// Anything: what the body makes of it decides (most take a JSON value).
template <>
struct ConvAnnotation<arg::Object> {
  static std::string text() { return "Any"; }
};
template <class C>
struct ConvAnnotation<arg::Opt<C>> {
  static std::string text() { return conv_annotation<C>(); }
};
template <class C, bool TakesNone>
struct ConvAnnotation<arg::KeepDefault<C, TakesNone>> {
  static std::string text() { return conv_annotation<C>(); }
};
// Lists are taken from any sequence (a str refused).
template <class E>
struct ConvAnnotation<arg::List<E>> {
  static std::string text() { return "Sequence[" + conv_annotation<E>() + "]"; }
};
template <class E>
struct ConvAnnotation<arg::RequiredList<E>> {
  static std::string text() { return "Sequence[" + conv_annotation<E>() + "]"; }
};
template <class E>
struct ConvAnnotation<arg::OptList<E>> {
  static std::string text() { return "Sequence[" + conv_annotation<E>() + "]"; }
};

}  // namespace revizer::python
