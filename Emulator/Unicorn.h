// Ownership of a Unicorn engine and the one-line text of a failed call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <unicorn/unicorn.h>

#include "Support/Expected.h"

namespace emu {

struct UnicornCloser {
  void operator()(uc_engine *uc) const { uc_close(uc); }
};
using UnicornHandle = std::unique_ptr<uc_engine, UnicornCloser>;

struct ContextFreer {
  void operator()(uc_context *context) const { uc_context_free(context); }
};
using ContextHandle = std::unique_ptr<uc_context, ContextFreer>;

using support::Done;

// "<what>: <Unicorn's text for the error>"
std::string UnicornText(std::string_view what, uc_err error);

// Success for UC_ERR_OK, otherwise the error line naming the step.
inline Done Check(uc_err error, std::string_view what) {
  if (error == UC_ERR_OK) return support::Ok();
  return support::Fail(UnicornText(what, error));
}

// Unicorn's controls are variadic: each reads its arguments at the widths
// its header documents, whatever the caller passed. Every control goes
// through a wrapper here that takes those widths, so that a narrower value
// is widened by the compiler instead of read with garbage above it.
// Drops the translated code of [begin, end).
inline uc_err RemoveCache(uc_engine *uc, uint64_t begin, uint64_t end) {
  return uc_ctl_remove_cache(uc, begin, end);
}

}  // namespace emu
