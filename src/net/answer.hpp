#pragma once
// Reads an answer as libcurl delivers it and decides how a transfer ends. Internal to net.
#include <curl/curl.h>

#include <cstddef>
#include <optional>

#include "net/transfer.hpp"

namespace zz::net::detail {

// libcurl's write and header callbacks; `user` is the Transfer.
size_t on_body(char* data, size_t size, size_t count, void* user);
size_t on_header(char* data, size_t size, size_t count, void* user);

// The outcome of a transfer libcurl reports done with `code`: the answer (with its body's failure, if any) or
// the transport's failure. Moves the response out of the transfer.
Outcome outcome_when_done(Transfer& t, CURLcode code);

// The engine's periodic look at a running transfer: abandoned, cancelled before its head, decided at its
// head, or past a deadline. Nothing while it should run on.
std::optional<Outcome> outcome_at_look(Transfer& t, Clock::time_point now);

}  // namespace zz::net::detail
