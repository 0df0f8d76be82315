/*
 * Releases the calling thread's OpenSSL state by way of OPENSSL_thread_stop.
 */
#include "core/model/crypto_library.h"

#include <openssl/crypto.h>

namespace mervane {

void releaseCryptoThreadState() {
  OPENSSL_thread_stop();
}

}  // namespace mervane
