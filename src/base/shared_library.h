// Libraries bound at first use rather than linked (libcurl, libpulse, SDL2,
// FFmpeg, Tesseract): a run that never needs one maps none of it and of the
// dozens it pulls in, and a machine without one still starts.
//
// One policy for all of them:
// - each table is bound once per process, by whichever thread asks first,
//   and every later caller gets the same answer;
// - every listed function or none: a half-bound table is never handed out;
// - libraries are opened lazily and privately, and never closed: some keep
//   C++ globals that do not unload cleanly, and handles made from them may
//   live on any thread until the process ends.
//
// A table is a struct of function pointers typed as the headers declare
// them; an accessor binds it with a function-local static:
//
//   const Table* Library() {
//     static const Table* const table =
//         BindLibraries<Table>({"libfoo.so.1"}, [](LibrarySet& set, Table& table) {
//           OMBRIX_LIBRARY_FUNCTIONS(OMBRIX_BIND_FUNCTION)
//         });
//     return table;
//   }
#pragma once

#include <initializer_list>
#include <memory>
#include <vector>

namespace ombrix {

class LibrarySet {
 public:
  explicit LibrarySet(std::initializer_list<const char*> sonames);

  bool opened() const { return opened_; }      // every library was found
  bool complete() const { return complete_; }  // and every function bound so far

  // Points `slot` at `name` from the first library that has it; a missing
  // name leaves the set incomplete.
  template <typename Function>
  void Bind(Function*& slot, const char* name) {
    slot = reinterpret_cast<Function*>(Find(name));
    complete_ = complete_ && slot != nullptr;
  }

 private:
  void* Find(const char* name) const;

  std::vector<void*> handles_;
  bool opened_ = true;
  bool complete_ = true;
};

// Binds `table` with `bindAll` over the libraries `sonames`; false, with
// `table` untouched, when a library or any function is missing.
template <typename Table, typename BindAll>
bool BindLibrariesInto(Table& table, std::initializer_list<const char*> sonames, BindAll bindAll) {
  LibrarySet set(sonames);
  if (!set.opened()) return false;
  Table bound;
  bindAll(set, bound);
  if (!set.complete()) return false;
  table = bound;
  return true;
}

// The same into a table of its own, which lives as long as the process (as
// the libraries do); null when a library or any function is missing.
template <typename Table, typename BindAll>
const Table* BindLibraries(std::initializer_list<const char*> sonames, BindAll bindAll) {
  auto table = std::make_unique<Table>();
  return BindLibrariesInto(*table, sonames, bindAll) ? table.release() : nullptr;
}

// For lists of function names: binds table member `name` to the function
// of that name (inside a bindAll whose arguments are `set` and `table`).
#define OMBRIX_BIND_FUNCTION(name) set.Bind(table.name, #name);

// Declares a member `name` typed as the header's function of that name.
#define OMBRIX_FUNCTION_SLOT(name) decltype(&::name) name = nullptr;

}  // namespace ombrix
