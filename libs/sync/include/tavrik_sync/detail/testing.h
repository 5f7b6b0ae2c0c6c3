// Test support only; the program never includes this header.
#pragma once

#include <chrono>
#include <string>

namespace tavrik_sync::api {
class Api;
namespace detail {
// Trusts the certificates of the PEM file at `path` instead of the system
// bundle, for this Api and the ones it makes at sign-in.
void set_ca_file(Api& api, std::string path);
}
} // namespace tavrik_sync::api

namespace tavrik_sync::replica::detail {
// How long capture lets pass between two persists while it records entities
// (a second unless set); zero persists after every entity.
void set_capture_persist_interval(std::chrono::milliseconds interval);
// Drops the documents of long notes that captures keep loaded, so that the
// next capture loads them from the state.
void forget_kept_documents();
} // namespace tavrik_sync::replica::detail
