#pragma once

// Walks over the items of a list, tuple or dict that the caller owns. On the
// free-threaded build other threads may change the container meanwhile; on
// either build so may Python code that converting an item runs. A walk holds
// the container's critical section while it reads (nothing on the default
// build, where the interpreter lock serves) and a strong reference to what it
// read until its next step. The interpreter suspends the section whenever the
// thread would block inside it (a nested section that is taken, Python code
// that waits), so what was read is kept alive by the reference, never by the
// section, and a step after such a pause reads the container as it then is.
//
//   DictEntries entries(dict);
//   while (entries.next()) use(entries.key(), entries.value());
//
//   SequenceItems items(list_or_tuple);
//   while (items.next()) use(items.item());
//
// `Walk::Quiet` is for walks that run no Python code between steps (the
// readers of plain data): on the default build the interpreter lock then
// keeps the container as it is for the whole walk, and they read the
// container's own pointers at no cost.

#include <Python.h>

#include <type_traits>

#include "python/src/binding/ref.h"

namespace revizer::python {

#ifdef Py_GIL_DISABLED
inline constexpr bool kFreeThreaded = true;

// The object's per-object lock for a scope, ended in reverse order of
// beginning as the interpreter requires.
class CriticalSection {
 public:
  explicit CriticalSection(PyObject* object) noexcept { PyCriticalSection_Begin(&section_, object); }
  ~CriticalSection() { PyCriticalSection_End(&section_); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

 private:
  PyCriticalSection section_;
};
#else
inline constexpr bool kFreeThreaded = false;

class CriticalSection {
 public:
  explicit CriticalSection(PyObject*) noexcept {}
};
#endif

enum class Walk { RunsCode, Quiet };

namespace detail {

// Whether a walk holds what it reads: always, except quiet walks on the
// default build, which keep the container's own pointers.
template <Walk W>
inline constexpr bool kHolds = W == Walk::RunsCode || kFreeThreaded;

template <Walk W>
using Held = std::conditional_t<kHolds<W>, Ref, PyObject*>;

inline PyObject* pointer(PyObject* object) noexcept { return object; }
inline PyObject* pointer(const Ref& object) noexcept { return object.get(); }

}  // namespace detail

// The entries of a dict (or subclass, read by its own storage) in order.
template <Walk W = Walk::RunsCode>
class DictEntries {
 public:
  explicit DictEntries(PyObject* dict) noexcept : section_(dict), dict_(dict) {}

  // Reads the next entry and holds it; false at the end.
  [[gnu::always_inline]] bool next() noexcept {
    if constexpr (detail::kHolds<W>) {
      // Letting the previous entry go may run a finaliser that changes the
      // dict: done before the next read, never between a read and its hold.
      key_ = Ref();
      value_ = Ref();
      PyObject* key = nullptr;
      PyObject* value = nullptr;
      if (!PyDict_Next(dict_, &position_, &key, &value)) return false;
      key_ = Ref::borrow(key);
      value_ = Ref::borrow(value);
      return true;
    } else {
      return PyDict_Next(dict_, &position_, &key_, &value_) != 0;
    }
  }
  PyObject* key() const noexcept { return detail::pointer(key_); }
  PyObject* value() const noexcept { return detail::pointer(value_); }

 private:
  CriticalSection section_;  // declared first: ends after the last release
  PyObject* dict_;
  Py_ssize_t position_ = 0;
  detail::Held<W> key_{};
  detail::Held<W> value_{};
};

// The items of an exact list or tuple (or a list subclass, read by its own
// storage) by index, the length read again at each step as the list's
// iterator does. A tuple cannot change; its section costs one uncontended
// lock on the free-threaded build.
template <Walk W = Walk::RunsCode>
class SequenceItems {
 public:
  explicit SequenceItems(PyObject* sequence) noexcept : section_(sequence), sequence_(sequence) {}

  // The length now; a later step may find another.
  Py_ssize_t size() const noexcept { return PySequence_Fast_GET_SIZE(sequence_); }

  // Reads the next item and holds it; false past the end.
  [[gnu::always_inline]] bool next() noexcept {
    if constexpr (detail::kHolds<W>) item_ = Ref();  // as for a dict's entries
    if (index_ >= size()) return false;
    if constexpr (detail::kHolds<W>) {
      item_ = Ref::borrow(PySequence_Fast_GET_ITEM(sequence_, index_));
    } else {
      item_ = PySequence_Fast_GET_ITEM(sequence_, index_);
    }
    ++index_;
    return true;
  }
  PyObject* item() const noexcept { return detail::pointer(item_); }

 private:
  CriticalSection section_;
  PyObject* sequence_;
  Py_ssize_t index_ = 0;
  detail::Held<W> item_{};
};

}  // namespace revizer::python
