/*
 * Builds complete game versions in memory and serves them over a loopback HTTP server, with
 * hashes, sizes and URLs that are computed from the served bytes. add_version fills a table from
 * URL path to body, and one catch-all GET handler answers from it, after looking at what a test
 * has scripted for the path: a hold, a status or another body. The version manifest is not stored
 * but built for each request. Test threads and server threads share the state in Impl under its
 * mutex; the rate and the stopping flag are atomic because a transfer reads them without the lock.
 */
#include "tests/support/fake_mojang.h"

#include <httplib.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "core/util/hash.h"

namespace varu::testing {

using ordered_json = nlohmann::ordered_json;

// The mutex guards the containers and the latest ids; port is set before the listening thread
// starts. Versions are held by pointer so that the references add_version hands out stay valid
// when the vector grows.
struct FakeMojang::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  std::map<std::string, std::string> files;  // URL path to body
  std::map<std::string, std::string> overrides;
  std::map<std::string, int> statuses;
  std::set<std::string> held;
  std::condition_variable released;
  std::vector<std::unique_ptr<FakeVersion>> versions;
  std::vector<std::string> manifest_order;  // ids, newest added first
  std::map<std::string, std::string> manifest_sha1;
  std::map<std::string, std::string> types;
  std::string latest_release, latest_snapshot;
  std::vector<FakeRequest> log;
  std::atomic<std::size_t> rate{0};
  std::atomic<bool> stopping{false};

  std::string base() const { return fmt::format("http://127.0.0.1:{}", port); }

  // The caller must hold the mutex, since this writes to files. Hash and size are taken before the
  // bytes are moved, and a path served again gets the new body.
  FakeFile serve(std::string path, std::string bytes, std::string store_path = {}) {
    FakeFile f;
    f.path = std::move(path);
    f.url = base() + f.path;
    f.sha1 = core::sha1_hex(bytes);
    f.size = bytes.size();
    f.bytes = std::move(bytes);
    f.store_path = std::move(store_path);
    files[f.path] = f.bytes;
    return f;
  }

  // The caller must hold the mutex. Every id in manifest_order has its version and type, because
  // add_version records all three under one lock, so v is not null here. For an id added twice the
  // search does not stop at the first match, so the last one added describes both entries.
  std::string manifest_locked() const {
    ordered_json versions = ordered_json::array();
    for (const std::string& id : manifest_order) {
      const FakeVersion* v = nullptr;
      for (const auto& candidate : this->versions)
        if (candidate->id == id) v = candidate.get();
      // A hash set by set_manifest_sha1 replaces only what the manifest announces; the version
      // document itself stays as it was.
      auto sha = manifest_sha1.find(id);
      versions.push_back({{"id", id},
                          {"type", types.at(id)},
                          {"url", v->json.url},
                          {"time", "2024-01-01T00:00:00+00:00"},
                          {"releaseTime", "2024-01-01T00:00:00+00:00"},
                          {"sha1", sha != manifest_sha1.end() ? sha->second : v->json.sha1},
                          {"complianceLevel", 1}});
    }
    return ordered_json{{"latest", {{"release", latest_release}, {"snapshot", latest_snapshot}}}, {"versions", versions}}
        .dump();
  }
};

FakeMojang::FakeMojang() : impl_(std::make_unique<Impl>()) {
  Impl* d = impl_.get();
  d->server.set_keep_alive_max_count(100);
  d->server.set_keep_alive_timeout(1);
  d->server.Get(".*", [d](const httplib::Request& req, httplib::Response& res) {
    std::string body;
    std::optional<int> status;
    bool found = false;
    {
      std::unique_lock lock(d->mutex);
      // Waiting gives up the mutex, so other paths are still answered while this one is held. The
      // request is logged only after the wait, so a held request does not show in requests() or
      // request_count() until it is released.
      d->released.wait(lock, [&] { return d->stopping.load() || !d->held.contains(req.path); });
      FakeRequest r{req.method, req.path, {}};
      for (const auto& [name, value] : req.headers) {
        std::string lower = name;
        // Names are lowered so that tests can look up "if-none-match" however the client wrote it.
        // The cast is needed because tolower is undefined for negative char values.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        r.headers[lower] = value;
      }
      d->log.push_back(std::move(r));
      if (auto s = d->statuses.find(req.path); s != d->statuses.end()) status = s->second;
      // A scripted body comes before the generated manifest and the served files, so a test can
      // replace either. Body and status are copied under the lock, and the response is then built
      // without it.
      if (auto o = d->overrides.find(req.path); o != d->overrides.end()) {
        body = o->second;
        found = true;
      } else if (req.path == "/mc/game/version_manifest_v2.json") {
        body = d->manifest_locked();
        found = true;
      } else if (auto f = d->files.find(req.path); f != d->files.end()) {
        body = f->second;
        found = true;
      }
    }
    // A scripted status wins over any body and is sent without one, and without an ETag.
    if (status) {
      res.status = *status;
      return;
    }
    if (!found) {
      res.status = 404;
      return;
    }
    // The tag depends only on the body, so it changes once set_body changes the bytes. The
    // comparison is for exact equality: a weak tag or a list of tags does not match and gets the
    // full body.
    std::string etag = "\"" + core::sha1_hex(body).substr(0, 16) + "\"";
    res.set_header("ETag", etag);
    if (req.get_header_value("If-None-Match") == etag) {
      res.status = 304;
      return;
    }
    // Read once per request, so a new rate applies to later requests and not to a transfer under
    // way.
    const std::size_t rate = d->rate.load();
    if (rate == 0) {
      res.set_content(body, "application/octet-stream");
      return;
    }
    // Taken before the call below, whose arguments also move the body away and may be evaluated in
    // any order.
    const std::size_t size = body.size();
    res.set_content_provider(
        size, "application/octet-stream",
        [d, rate, body = std::move(body)](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          // A tenth of the rate is sent per step, followed by a pause of about 100 ms. At 50000
          // bytes per second that is 5000 bytes ten times a second; below 10 the piece is held at
          // one byte, as a piece of zero would make no progress. The pause is cut into ten naps so
          // that stop() is noticed quickly, and the last piece has none.
          const std::size_t piece = std::min(length, std::max<std::size_t>(rate / 10, 1));
          if (!sink.write(body.data() + offset, piece)) return false;
          if (offset + piece < body.size())
            for (int i = 0; i < 10 && !d->stopping.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          // Returning false aborts the transfer, so a slow download does not hold up stop().
          return !d->stopping.load();
        });
  });
  // The system picks a free port. It must be known before any version is added, because base()
  // writes it into every URL.
  d->port = d->server.bind_to_any_port("127.0.0.1");
  d->thread = std::thread([d] { d->server.listen_after_bind(); });
  // The socket is bound and listening already; wait for the accept loop too.
  for (int i = 0; i < 2000 && !d->server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeMojang::~FakeMojang() { stop(); }

// May be called more than once: the destructor calls it again, and by then the thread is no longer
// joinable. Held requests have to be woken before the join, which would otherwise wait for
// handlers still blocked on their path.
void FakeMojang::stop() {
  {
    // Under the lock, so that no held request misses the wake-up.
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->released.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeMojang::base_url() const { return impl_->base(); }
std::string FakeMojang::manifest_url() const { return base_url() + "/mc/game/version_manifest_v2.json"; }
std::string FakeMojang::libraries_url() const { return base_url() + "/libraries"; }
std::string FakeMojang::assets_url() const { return base_url() + "/assets"; }

// Each file is served first, and its hash, size and URL are then written into the version
// document, which is served last. A version with inherits_from is a loader profile: it gets
// libraries and arguments, but no natives, assets, client jar or Java version. The returned
// reference stays valid as long as this object, as nothing here removes a version.
const FakeVersion& FakeMojang::add_version(const FakeVersionOptions& options) {
  Impl* d = impl_.get();
  std::lock_guard lock(d->mutex);
  auto v = std::make_unique<FakeVersion>();
  v->id = options.id;
  const std::string& id = options.id;
  const bool profile = options.inherits_from.has_value();

  ordered_json doc;
  doc["id"] = id;
  if (profile) doc["inheritsFrom"] = *options.inherits_from;
  doc["type"] = options.type;
  doc["mainClass"] = options.main_class.value_or(profile ? "net.loader.Main" : "net.minecraft.client.main.Main");
  doc["releaseTime"] = "2024-01-01T00:00:00+00:00";
  doc["time"] = "2024-01-01T00:00:00+00:00";

  ordered_json libraries = ordered_json::array();
  for (int i = 0; i < options.libraries; ++i) {
    std::string artifact = fmt::format("lib{}", i);
    std::string group = profile ? "net.loader" : "com.example";
    std::string group_path = profile ? "net/loader" : "com/example";
    // For i = 2 in a plain version this is com/example/lib2/1.2/lib2-1.2.jar, the Maven path of
    // com.example:lib2:1.2. Name and path must agree, because a profile lists only the name and a
    // repository URL, from which the client derives the path.
    std::string rel = fmt::format("{}/{}/1.{}/{}-1.{}.jar", group_path, artifact, i, artifact, i);
    FakeFile f = d->serve("/libraries/" + rel, fmt::format("jar {} of {} ", i, id) + std::string(64 + i, 'j'), rel);
    if (profile) {
      // The profile entry carries no hash, so it is served beside the jar, as Maven repositories
      // do. It goes straight into files and is not listed among the version's libraries.
      d->files[f.path + ".sha1"] = f.sha1;
      libraries.push_back({{"name", fmt::format("{}:{}:1.{}", group, artifact, i)}, {"url", d->base() + "/libraries/"}});
    } else {
      libraries.push_back({{"name", fmt::format("{}:{}:1.{}", group, artifact, i)},
                           {"downloads", {{"artifact", {{"path", rel}, {"sha1", f.sha1}, {"size", f.size}, {"url", f.url}}}}}});
    }
    v->libraries.push_back(std::move(f));
  }

  if (!profile) {
    // One natives library, in the form its era used.
    std::string rel = fmt::format("org/lwjgl/lwjgl/3.3.3-{0}/lwjgl-3.3.3-{0}-natives-linux.jar", id);
    FakeFile natives = d->serve("/libraries/" + rel, "natives of " + id, rel);
    ordered_json artifact = {{"path", rel}, {"sha1", natives.sha1}, {"size", natives.size}, {"url", natives.url}};
    std::string name = fmt::format("org.lwjgl:lwjgl:3.3.3-{}", id);
    // The legacy form names the jar through a classifier chosen by the "natives" table; the newer
    // one is a library of its own with an os rule. Both point to the same served file.
    if (options.legacy) {
      libraries.push_back({{"name", name},
                           {"downloads", {{"classifiers", {{"natives-linux", artifact}}}}},
                           {"natives", {{"linux", "natives-linux"}, {"windows", "natives-windows"}}},
                           {"extract", {{"exclude", {"META-INF/"}}}}});
    } else {
      libraries.push_back({{"name", name + ":natives-linux"},
                           {"downloads", {{"artifact", artifact}}},
                           {"rules", {{{"action", "allow"}, {"os", {{"name", "linux"}}}}}}});
    }
    v->natives = std::move(natives);
  }
  doc["libraries"] = libraries;

  if (options.legacy) {
    doc["minecraftArguments"] =
        "--username ${auth_player_name} --version ${version_name} --gameDir ${game_directory} --assetsDir ${assets_root}";
  } else {
    // In these nested braces a list whose elements are all pairs starting with a string becomes a
    // JSON object, and any other list an array. An added or dropped brace can therefore change the
    // shape without a compile error.
    doc["arguments"] = {
        {"game",
         {"--username", "${auth_player_name}", "--version", "${version_name}",
          {{"rules", {{{"action", "allow"}, {"features", {{"has_custom_resolution", true}}}}}},
           {"value", {"--width", "${resolution_width}", "--height", "${resolution_height}"}}}}},
        {"jvm",
         {{{"rules", {{{"action", "allow"}, {"os", {{"name", "osx"}}}}}}, {"value", "-XstartOnFirstThread"}},
          "-Djava.library.path=${natives_directory}", "-cp", "${classpath}"}}};
    if (options.quick_play) {
      // Gives an argument that applies only when the launcher turns the feature on: a "rules" list
      // with one allow rule, and the flag with its value as "value".
      auto rule = [](const char* feature, const char* flag, const char* value) {
        return ordered_json{{"rules", {{{"action", "allow"}, {"features", {{feature, true}}}}}},
                            {"value", {flag, value}}};
      };
      // This reference points into doc, so no key may be added to doc while it is in use.
      auto& game = doc["arguments"]["game"];
      game.push_back("--gameDir");
      game.push_back("${game_directory}");
      game.push_back(rule("has_quick_plays_support", "--quickPlayPath", "${quickPlayPath}"));
      game.push_back(rule("is_quick_play_multiplayer", "--quickPlayMultiplayer", "${quickPlayMultiplayer}"));
      game.push_back(rule("is_quick_play_singleplayer", "--quickPlaySingleplayer", "${quickPlaySingleplayer}"));
    }
  }

  if (!profile) {
    v->asset_index_id = options.legacy ? "legacy-" + id : "idx-" + id;
    ordered_json objects = ordered_json::object();
    for (int i = 0; i < options.assets; ++i) {
      std::string bytes = fmt::format("asset {} of {}", i, id);
      std::string hash = core::sha1_hex(bytes);
      // Assets are stored by hash under its first two digits: a hash starting with 3f lies at
      // 3f/3f and so on. The index maps the readable name to that hash.
      std::string rel = hash.substr(0, 2) + "/" + hash;
      v->objects.push_back(d->serve("/assets/" + rel, bytes, rel));
      objects[fmt::format("minecraft/sounds/s{}.ogg", i)] = {{"hash", hash}, {"size", bytes.size()}};
    }
    ordered_json index = {{"objects", objects}};
    if (options.legacy) index["virtual"] = true;
    // The index can be served only once all objects are in it, since the document below quotes its
    // hash and size.
    v->asset_index = d->serve("/indexes/" + v->asset_index_id + ".json", index.dump());
    std::uint64_t total = 0;
    for (const auto& o : v->objects) total += o.size;
    doc["assetIndex"] = {{"id", v->asset_index_id},
                         {"sha1", v->asset_index->sha1},
                         {"size", v->asset_index->size},
                         {"totalSize", total},
                         {"url", v->asset_index->url}};
    doc["assets"] = v->asset_index_id;
    v->client = d->serve("/versions/" + id + "/client.jar", options.client_jar.value_or("client jar of " + id));
    doc["downloads"] = {{"client", {{"sha1", v->client->sha1}, {"size", v->client->size}, {"url", v->client->url}}}};
    if (options.server_jar) {
      v->server = d->serve("/versions/" + id + "/server.jar", *options.server_jar);
      doc["downloads"]["server"] = {{"sha1", v->server->sha1}, {"size", v->server->size}, {"url", v->server->url}};
    }
    if (!options.legacy) {
      doc["javaVersion"] = {{"component", "java-runtime-gamma"}, {"majorVersion", 17}};
      v->log_config = d->serve("/log_configs/client-1.12.xml", "<Configuration/>");
      doc["logging"] = {{"client",
                         {{"argument", "-Dlog4j.configurationFile=${path}"},
                          {"file", {{"id", "client-1.12.xml"}, {"sha1", v->log_config->sha1}, {"size", v->log_config->size},
                                    {"url", v->log_config->url}}},
                          {"type", "log4j2-xml"}}}};
    }
    doc["complianceLevel"] = 1;
  }

  // The hash covers this exact text and is also part of the URL, so doc must be complete here;
  // later changes to it would not be served.
  v->document = doc.dump();
  v->json = d->serve("/v1/packages/" + core::sha1_hex(v->document) + "/" + id + ".json", v->document);
  d->types[id] = options.type;
  // Adding A and then B lists B before A. A version kept out of the manifest is still served at
  // its own URL.
  if (options.in_manifest) d->manifest_order.insert(d->manifest_order.begin(), id);
  // Each listed release becomes the latest, even after set_latest. The latest snapshot is changed
  // by set_latest alone.
  if (options.type == "release" && options.in_manifest) d->latest_release = id;
  d->versions.push_back(std::move(v));
  return *d->versions.back();
}

void FakeMojang::set_latest(std::string release, std::string snapshot) {
  std::lock_guard lock(impl_->mutex);
  impl_->latest_release = std::move(release);
  impl_->latest_snapshot = std::move(snapshot);
}

void FakeMojang::set_manifest_sha1(const std::string& id, std::string sha1) {
  std::lock_guard lock(impl_->mutex);
  impl_->manifest_sha1[id] = std::move(sha1);
}

std::string FakeMojang::manifest_json() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->manifest_locked();
}

// The hashes and sizes already published for the path stay as they were, so other bytes here look
// like a corrupt download to a client that checks them.
void FakeMojang::set_body(const std::string& path, std::string bytes) {
  std::lock_guard lock(impl_->mutex);
  impl_->overrides[path] = std::move(bytes);
}

// Bytes per second for each transfer; 0 sends bodies at full speed.
void FakeMojang::set_rate(std::size_t bytes_per_second) { impl_->rate = bytes_per_second; }

void FakeMojang::set_status(const std::string& path, int status) {
  std::lock_guard lock(impl_->mutex);
  impl_->statuses[path] = status;
}

// Brings back the generated answer. A hold on the path is separate and stays until release().
void FakeMojang::clear_override(const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  impl_->overrides.erase(path);
  impl_->statuses.erase(path);
}

// Stops requests that reach the check from now on; one already past it is still answered.
void FakeMojang::hold(const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  impl_->held.insert(path);
}

void FakeMojang::release(const std::string& path) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->held.erase(path);
  }
  // Waiters may be held on different paths, so all are woken, and each checks its own path again.
  impl_->released.notify_all();
}

std::vector<FakeRequest> FakeMojang::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

std::size_t FakeMojang::request_count(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::size_t n = 0;
  // The comparison adds 0 or 1. The logged path has no query string, so path must be given without
  // one.
  for (const auto& r : impl_->log) n += r.path == path;
  return n;
}

void FakeMojang::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
}

}  // namespace varu::testing
