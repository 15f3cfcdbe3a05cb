// SPDX-License-Identifier: MIT
// ICU and libcrypto, loaded when the tool first calls them. The ground
// floors call a dozen of their functions: sorting a folder's names and
// converting a user ID (ICU), and the content digest of a slide (libcrypto).
// The commands library defines those functions here instead of linking the
// two libraries, so a command that needs neither never loads them (they are
// the bulk of the loader's relocations), and each definition hands the call
// to the real function, looked up once. Symbols stay inside the library
// (commands.map), so nothing else sees these definitions. A new call into
// either library from the ground floors links the real library again; the
// test tool_lazy_libraries says so.
#include <dlfcn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>
#include <unicode/uvernum.h>

#include <cstdio>
#include <cstdlib>

namespace {

#define MIVREL_STRING2(x) #x
#define MIVREL_STRING(x) MIVREL_STRING2(x)

// The library by its soname; a program whose package depends on it cannot
// go on without it, so its absence ends the run with a message.
void* Library(const char* soname) {
  void* handle = dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "mivrel-tool: %s\n", dlerror());
    std::_Exit(1);
  }
  return handle;
}

void* IcuUc() {
  static void* const handle = Library("libicuuc.so." MIVREL_STRING(U_ICU_VERSION_MAJOR_NUM));
  return handle;
}
void* IcuI18n() {
  static void* const handle = Library("libicui18n.so." MIVREL_STRING(U_ICU_VERSION_MAJOR_NUM));
  return handle;
}
void* Crypto() {
  static void* const handle = Library("libcrypto.so." MIVREL_STRING(OPENSSL_SHLIB_VERSION));
  return handle;
}

template <typename F>
F Find(void* library, const char* name) {
  void* f = dlsym(library, name);
  if (!f) {
    std::fprintf(stderr, "mivrel-tool: %s\n", dlerror());
    std::_Exit(1);
  }
  return reinterpret_cast<F>(f);
}

}  // namespace

// Each name is the header's (ICU's carry its version suffix), found once.
#define MIVREL_FORWARD(library, name) \
  static const auto real = Find<decltype(&name)>(library(), MIVREL_STRING(name));

extern "C" {

const char* uloc_getDefault() {
  MIVREL_FORWARD(IcuUc, uloc_getDefault)
  return real();
}

UChar* u_strFromUTF8WithSub(UChar* dest, int32_t destCapacity, int32_t* pDestLength, const char* src,
                            int32_t srcLength, UChar32 subchar, int32_t* pNumSubstitutions, UErrorCode* pErrorCode) {
  MIVREL_FORWARD(IcuUc, u_strFromUTF8WithSub)
  return real(dest, destCapacity, pDestLength, src, srcLength, subchar, pNumSubstitutions, pErrorCode);
}

UCollator* ucol_open(const char* loc, UErrorCode* status) {
  MIVREL_FORWARD(IcuI18n, ucol_open)
  return real(loc, status);
}

void ucol_close(UCollator* coll) {
  MIVREL_FORWARD(IcuI18n, ucol_close)
  real(coll);
}

void ucol_setStrength(UCollator* coll, UCollationStrength strength) {
  MIVREL_FORWARD(IcuI18n, ucol_setStrength)
  real(coll, strength);
}

int32_t ucol_getSortKey(const UCollator* coll, const UChar* source, int32_t sourceLength, uint8_t* result,
                        int32_t resultLength) {
  MIVREL_FORWARD(IcuI18n, ucol_getSortKey)
  return real(coll, source, sourceLength, result, resultLength);
}

int OPENSSL_init_crypto(uint64_t opts, const OPENSSL_INIT_SETTINGS* settings) {
  MIVREL_FORWARD(Crypto, OPENSSL_init_crypto)
  // SHA-256 needs no configuration: the tool reads no openssl.cnf.
  return real(opts | OPENSSL_INIT_NO_LOAD_CONFIG, settings);
}

const EVP_MD* EVP_sha256() {
  MIVREL_FORWARD(Crypto, EVP_sha256)
  return real();
}

EVP_MD_CTX* EVP_MD_CTX_new() {
  MIVREL_FORWARD(Crypto, EVP_MD_CTX_new)
  return real();
}

void EVP_MD_CTX_free(EVP_MD_CTX* ctx) {
  MIVREL_FORWARD(Crypto, EVP_MD_CTX_free)
  real(ctx);
}

int EVP_DigestInit_ex(EVP_MD_CTX* ctx, const EVP_MD* type, ENGINE* impl) {
  MIVREL_FORWARD(Crypto, EVP_DigestInit_ex)
  return real(ctx, type, impl);
}

int EVP_DigestUpdate(EVP_MD_CTX* ctx, const void* d, size_t cnt) {
  MIVREL_FORWARD(Crypto, EVP_DigestUpdate)
  return real(ctx, d, cnt);
}

int EVP_DigestFinal_ex(EVP_MD_CTX* ctx, unsigned char* md, unsigned int* s) {
  MIVREL_FORWARD(Crypto, EVP_DigestFinal_ex)
  return real(ctx, md, s);
}

}  // extern "C"
