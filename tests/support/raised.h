// What an action raises: the message of its blowpipe::Exception, for one-line expectations.
#pragma once

#include <functional>
#include <string>

#include <blowpipe/exception.h>

namespace blowpipe::test {

inline constexpr char kNothingRaised[] = "(nothing raised)";

// The message of the Exception that `action` raises, or kNothingRaised when it raises none.
inline std::string RaisedMessage(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& failure) {
    return failure.what();
  }
  return kNothingRaised;
}

}  // namespace blowpipe::test
