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

// One object read from a container: a strong reference, except on the default
// build for quiet walks.
template <Walk W>
class HeldItem {
  static constexpr bool kHolds = W == Walk::RunsCode || kFreeThreaded;

 public:
  PyObject* get() const noexcept {
    if constexpr (kHolds) {
      return object_.get();
    } else {
      return object_;
    }
  }
  void hold(PyObject* borrowed) noexcept {
    if constexpr (kHolds) {
      object_ = Ref::borrow(borrowed);
    } else {
      object_ = borrowed;
    }
  }
  // Dropping the last reference may run Python code (a finaliser) that
  // changes the container: done before the next read, never between a read
  // and its hold.
  void release() noexcept {
    if constexpr (kHolds) object_ = Ref();
  }

 private:
  std::conditional_t<kHolds, Ref, PyObject*> object_{};
};

}  // namespace detail

// The entries of a dict (or subclass, read by its own storage) in order.
template <Walk W = Walk::RunsCode>
class DictEntries {
 public:
  explicit DictEntries(PyObject* dict) noexcept : section_(dict), dict_(dict) {}

  // Reads the next entry and holds it; false at the end.
  bool next() noexcept {
    key_.release();
    value_.release();
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    if (!PyDict_Next(dict_, &position_, &key, &value)) return false;
    key_.hold(key);
    value_.hold(value);
    return true;
  }
  PyObject* key() const noexcept { return key_.get(); }
  PyObject* value() const noexcept { return value_.get(); }

 private:
  CriticalSection section_;  // declared first: ends after the last release
  PyObject* dict_;
  Py_ssize_t position_ = 0;
  detail::HeldItem<W> key_;
  detail::HeldItem<W> value_;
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
  bool next() noexcept {
    item_.release();
    if (index_ >= size()) return false;
    item_.hold(PySequence_Fast_GET_ITEM(sequence_, index_));
    ++index_;
    return true;
  }
  PyObject* item() const noexcept { return item_.get(); }

 private:
  CriticalSection section_;
  PyObject* sequence_;
  Py_ssize_t index_ = 0;
  detail::HeldItem<W> item_;
};

}  // namespace revizer::python
