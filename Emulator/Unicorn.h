// Ownership of a Unicorn engine and the one-line text of a failed call.
#pragma once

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

}  // namespace emu
