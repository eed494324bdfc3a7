// Work a page waits for, started on a thread of its own so that two slow
// readings (a program, the agent) overlap instead of adding up.
#pragma once

#include <future>
#include <system_error>
#include <type_traits>
#include <utility>

namespace web {

// fn runs now on a new thread; with no thread to spare it runs at get(),
// one after the other as before. The future's end waits for fn either way.
template <class F>
std::future<std::invoke_result_t<F>> AyniAnda(F fn) {
  try {
    return std::async(std::launch::async, fn);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, std::move(fn));
  }
}

}  // namespace web
