#pragma once

#include <functional>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace portal {

// One action against the browser, given the run context (which carries the
// session and its tab).
using BrowserStep = std::function<Error(const Context& run)>;

// A list of steps as one step: runs them in order, stops at the first error.
inline BrowserStep stepList(std::vector<BrowserStep> steps) {
  return [steps = std::move(steps)](const Context& run) -> Error {
    for (const auto& step : steps) {
      if (Error err = step(run)) return err;
    }
    return Error();
  };
}

}  // namespace portal
