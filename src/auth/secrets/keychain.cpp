/*
 * Seals each account's secrets in a file of its own, with a single key that lives in the system
 * keychain. `KeychainEntry` wraps the blocking libsecret calls, each under a time limit, and
 * `KeychainStore` fetches or creates the key in `open` and then encrypts and decrypts with its
 * copy in memory. A sealed file is the magic, the nonce, the ciphertext and the tag, in that
 * order, and `save` and `load` must agree on that layout. Reading a file that doesn't decrypt
 * yields no record instead of an error.
 */
#include "auth/secrets/keychain.h"

#include <libsecret/secret.h>
#include <sodium.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "auth/random.h"
#include "base/ascii.h"
#include "core/log.h"
#include "core/util/fs.h"
#include "core/util/paths.h"

namespace varu::auth {

namespace {

constexpr std::string_view kTarget = "varu_auth::secrets::keychain";
constexpr std::string_view kMagic = "VSV1";
constexpr std::size_t kNonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;  // 24
constexpr std::size_t kTag = crypto_aead_xchacha20poly1305_ietf_ABYTES;       // 16

// Ten seconds for each keychain call, read afresh when the call starts.
std::atomic<std::int64_t> g_limit_ms{10'000};

// Built on first use and kept for the life of the process. The flag makes lookups go by the two
// attributes and not by the schema's name, so items stored under another schema name match as
// well.
const SecretSchema* schema() {
  static const SecretSchema* s =
      secret_schema_new("org.freedesktop.Secret.Generic", SECRET_SCHEMA_DONT_MATCH_NAME, "service",
                        SECRET_SCHEMA_ATTRIBUTE_STRING, "username", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
  return s;
}

// The table has no free functions and only borrows its keys and values: both strings must outlive
// it, and the caller drops the table with `g_hash_table_unref`.
GHashTable* attributes(const std::string& service, const std::string& user) {
  GHashTable* t = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(t, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(t, const_cast<char*>("username"), const_cast<char*>(user.c_str()));
  return t;
}

// Runs `call(cancellable)` and cancels it when it outlasts the time limit.
template <class F>
auto with_time_limit(F call) {
  GCancellable* cancellable = g_cancellable_new();
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  const auto limit = std::chrono::milliseconds(g_limit_ms.load());
  // Sleeps until the call is done or the limit has passed. The predicate reads `done` under the
  // mutex, so a call that finishes before the wait begins isn't missed, and a spurious wake-up
  // doesn't cancel anything.
  std::thread watchdog([&] {
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, limit, [&] { return done; })) g_cancellable_cancel(cancellable);
  });
  auto result = call(cancellable);
  {
    std::lock_guard lock(m);
    done = true;
  }
  cv.notify_all();
  // The thread uses the cancellable and the locals of this frame, so it must have ended before the
  // unref and the return.
  watchdog.join();
  g_object_unref(cancellable);
  return result;
}

// Takes ownership of the error and frees it, so the text is copied out first. A null error stands
// for a call that failed without giving a reason.
std::string take_error(GError* error) {
  if (!error) return "the Secret Service gave no answer";
  std::string text = error->message ? error->message : "unknown keychain error";
  // The watchdog is what cancels these calls, so a cancelled one is reported as a timeout.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) text = "the keychain didn't answer in time";
  g_error_free(error);
  return text;
}

core::CoreError secrets_failed(std::string detail) {
  return core::CoreError::area("auth_secrets_failed", "Your sign-in couldn't be saved.", {}, std::move(detail));
}

// "auth_keychain_unavailable" with the library's text.
core::CoreError keychain_unavailable(std::string text) {
  return core::CoreError::area("auth_keychain_unavailable", "The system keychain isn't available.", {},
                               std::move(text));
}

}  // namespace

// Three outcomes: an error fails, a null value without an error means that no such entry exists,
// and anything else is the stored bytes. `open` depends on the difference, since it makes a new
// key only when the entry is absent or has the wrong size.
core::Result<std::optional<SecretText>> KeychainEntry::get() const {
  GError* error = nullptr;
  SecretValue* value = with_time_limit([&](GCancellable* c) {
    GHashTable* attrs = attributes(service_, user_);
    SecretValue* v = secret_password_lookupv_binary_sync(schema(), attrs, c, &error);
    g_hash_table_unref(attrs);
    return v;
  });
  if (error) return core::fail(keychain_unavailable(take_error(error)));
  if (!value) return std::optional<SecretText>();
  gsize length = 0;
  // The key is raw bytes and may contain zeros, so its length comes from the library and not from
  // a terminator. The pointer belongs to `value`, hence the copy before the unref.
  const gchar* bytes = secret_value_get(value, &length);
  SecretText out(std::string_view(bytes, length));
  secret_value_unref(value);
  return std::optional<SecretText>(std::move(out));
}

core::Status KeychainEntry::set(std::string_view bytes) const {
  GError* error = nullptr;
  SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
  const gboolean ok = with_time_limit([&](GCancellable* c) {
    GHashTable* attrs = attributes(service_, user_);
    // The label is what keychain programs show to the user; lookups go by the attributes.
    const std::string label = fmt::format("{} {}", service_, user_);
    gboolean r = secret_password_storev_binary_sync(schema(), attrs, SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                    c, &error);
    g_hash_table_unref(attrs);
    return r;
  });
  // Released after the store call has returned, on success and failure alike.
  secret_value_unref(value);
  if (!ok) return core::fail(keychain_unavailable(take_error(error)));
  return {};
}

core::Status KeychainEntry::remove() const {
  GError* error = nullptr;
  with_time_limit([&](GCancellable* c) {
    GHashTable* attrs = attributes(service_, user_);
    gboolean r = secret_password_clearv_sync(schema(), attrs, c, &error);
    g_hash_table_unref(attrs);
    return r;
  });
  // FALSE without an error means there was nothing to delete.
  if (error) return core::fail(keychain_unavailable(take_error(error)));
  return {};
}

namespace {

// The sealed file of an id, or `InvalidInput` for an id that can't name one
// (1 to 64 ASCII letters, digits, "-" or "_").
core::Result<std::filesystem::path> sealed_file_path(const std::filesystem::path& dir, std::string_view id) {
  // Letting no slash or dot through keeps the file directly inside `dir`: "abc" gives abc.bin,
  // while "../abc" is refused.
  bool ok = !id.empty() && id.size() <= 64;
  for (const char c : id)
    if (!(base::is_ascii_alnum(c) || c == '-' || c == '_')) ok = false;
  if (!ok) return core::fail(core::CoreError::invalid_input(fmt::format("Invalid account id \"{}\".", id)));
  return dir / (std::string(id) + ".bin");
}

}  // namespace

core::Result<std::shared_ptr<KeychainStore>> KeychainStore::open(std::filesystem::path dir) {
  // Must come before other uses of the library. A result of 1 means that it was already started,
  // so just negative values are failures.
  if (sodium_init() < 0) return core::fail(secrets_failed("the cipher library couldn't start"));
  KeychainEntry entry(std::string(core::kAppIdentifier), "token-key");
  auto store = std::shared_ptr<KeychainStore>(new KeychainStore(std::move(dir), entry));
  // A failed read returns here and creates no key. Carrying on would replace a key that may still
  // exist, and the files sealed with it could no longer be opened.
  auto current = VARU_TRY(store->entry_.get());
  if (current && current->size() == store->key_.size()) {
    std::memcpy(store->key_.data(), current->data(), store->key_.size());
  } else {
    if (current) core::log::warn(kTarget, "the keychain's token key has the wrong size; making a new one");
    // A new key can't open files sealed with an earlier one; `load` then treats those accounts as
    // having no record.
    VARU_TRY_VOID(random_bytes(store->key_));
    const std::string_view key(reinterpret_cast<const char*>(store->key_.data()), store->key_.size());
    // The key has to be in the keychain before the store is handed out, or files sealed in this
    // run couldn't be opened in the next.
    if (auto set = store->entry_.set(key); !set) {
      sodium_memzero(store->key_.data(), store->key_.size());
      return core::fail(std::move(set).error());
    }
  }
  store->key_stored_.store(true);
  return store;
}

KeychainStore::~KeychainStore() { sodium_memzero(key_.data(), key_.size()); }

core::Status KeychainStore::save(const std::string& id, const Secrets& record) {
  // True after `forget_key`: the key is still in memory, so it is stored again before anything new
  // is sealed with it.
  if (!key_stored_.load()) {
    VARU_TRY_VOID(entry_.set(std::string_view(reinterpret_cast<const char*>(key_.data()), key_.size())));
    key_stored_.store(true);
  }
  const auto path = VARU_TRY(sealed_file_path(dir_, id));
  const SecretText plain = secrets_to_json(record, false);
  std::array<std::uint8_t, kNonce> nonce{};
  // A fresh nonce for each save, since using one twice with the same key breaks the cipher. At 24
  // bytes it is long enough to be picked at random, without a counter.
  VARU_TRY_VOID(random_bytes(nonce));
  if (plain.size() >= crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX) return core::fail(secrets_failed("encryption failed"));
  // A record of 100 bytes gives a file of 4 + 24 + 100 + 16 = 144 bytes. The cipher writes the
  // last 116 in place, so nothing is copied afterwards.
  std::vector<std::uint8_t> file(kMagic.size() + kNonce + plain.size() + kTag);
  std::memcpy(file.data(), kMagic.data(), kMagic.size());
  std::memcpy(file.data() + kMagic.size(), nonce.data(), kNonce);
  unsigned long long sealed_len = 0;
  // The id goes in as associated data: it isn't stored in the file, but decryption fails under
  // another id, so a file renamed to a different account's name doesn't open.
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(
          file.data() + kMagic.size() + kNonce, &sealed_len, reinterpret_cast<const unsigned char*>(plain.data()),
          plain.size(), reinterpret_cast<const unsigned char*>(id.data()), id.size(), nullptr, nonce.data(),
          key_.data()) != 0)
    return core::fail(secrets_failed("encryption failed"));
  return core::write_atomic(path, std::span<const std::uint8_t>(file.data(), file.size()));
}

core::Result<std::optional<Secrets>> KeychainStore::load(const std::string& id) {
  const auto path = VARU_TRY(sealed_file_path(dir_, id));
  auto bytes = VARU_TRY(core::read_file_if_present(path));
  if (!bytes) return std::optional<Secrets>();
  const std::string& b = *bytes;
  const auto ignore = [&] {
    core::log::warn(kTarget, "{} can't be decrypted with the keychain's key; ignoring it", path.string());
    return std::optional<Secrets>();
  };
  // The shortest possible file is 4 + 24 + 16 = 44 bytes. Checking this first also keeps the
  // subtractions below from wrapping around.
  if (b.size() < kMagic.size() + kNonce + kTag || std::string_view(b).substr(0, kMagic.size()) != kMagic)
    return ignore();
  const auto* nonce = reinterpret_cast<const unsigned char*>(b.data() + kMagic.size());
  const auto* sealed = nonce + kNonce;
  // Counts the tag as well: a file of 144 bytes has 116 sealed bytes and a text of 100.
  const std::size_t sealed_len = b.size() - kMagic.size() - kNonce;
  std::string plain(sealed_len - kTag, '\0');
  unsigned long long plain_len = 0;
  // Checks the tag over the ciphertext and the id, so a changed byte, another key or another id
  // ends here.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), &plain_len, nullptr,
                                                 sealed, sealed_len, reinterpret_cast<const unsigned char*>(id.data()),
                                                 id.size(), nonce, key_.data()) != 0) {
    wipe(plain);
    return ignore();
  }
  plain.resize(plain_len);
  // Moves the text into a `SecretText`, so that it is wiped when this function returns.
  SecretText text = SecretText::take(plain);
  auto record = secrets_from_json(text.view(), "secrets");
  if (!record) return std::optional<Secrets>();
  return std::optional<Secrets>(std::move(*record));
}

core::Status KeychainStore::remove(const std::string& id) {
  const auto path = VARU_TRY(sealed_file_path(dir_, id));
  std::error_code ec;
  // Needs neither the key nor the keychain, and a file that isn't there counts as removed.
  std::filesystem::remove(path, ec);
  if (ec) return core::fail(core::CoreError::io(path, ec));
  return {};
}

core::Status KeychainStore::forget_key() {
  VARU_TRY_VOID(entry_.remove());
  // Cleared once the entry is really gone; when the removal fails, the flag still matches the
  // keychain. `key_` stays in memory, so `load` goes on working and the next `save` stores the
  // same key again.
  key_stored_.store(false);
  return {};
}

}  // namespace varu::auth
