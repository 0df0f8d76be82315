#pragma once

namespace mervane {

// Frees what OpenSSL keeps for the calling thread, as it would when the thread ends. A pooled worker calls
// it after each piece of work: OpenSSL frees its shared state from an exit handler, and a worker thread still
// ending when the process exits would free its own state at the same time, the two freeing the same memory.
// A later use on the thread sets the state up again. Any thread.
void releaseCryptoThreadState();

}  // namespace mervane
