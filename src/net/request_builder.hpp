#pragma once
// Turns an HttpRequest into a libcurl easy handle. Internal to net.
#include <optional>
#include <string>

#include "net/transfer.hpp"

namespace zz::net::detail {

// Checks the request and sets up the transfer's easy handle, header list and deadlines; a failure is the
// request's builder error. `ca_bundle` (empty: the system's trust) is read in place by libcurl, so it must
// outlive the transfer.
std::optional<HttpError> prepare_transfer(Transfer& t, const HttpClientOptions& options,
                                          std::string& ca_bundle);

}  // namespace zz::net::detail
