/*
 * Publishes Java runtimes on a loopback server as three linked layers: an index, one manifest per
 * runtime, and the files. publish routes the files first, then the manifest that quotes their
 * hashes, then the index that quotes the manifest's hash, so a client that sees an index entry can
 * fetch all behind it. The index is kept as JSON text, which is parsed, extended and routed again
 * each time. The rest builds contents for such runtimes: LZMA data and a shell script that poses
 * as a newer Java over an installed JDK.
 */
#include "tests/support/fake_mojang_runtime.h"

#include <lzma.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/util/hash.h"
#include "tests/support/fake_java.h"

namespace varu::testing {

namespace {
constexpr const char* kIndexPath = "/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";
}

// Compresses in a single call, so the output buffer must hold the whole result: 1000 input bytes
// get 2524. If it did not fit, the call would not report the end of the stream and the result
// would be empty. Empty input still produces a header, so an empty result means failure.
std::string lzma_alone_compress(const std::string& bytes) {
  lzma_options_lzma opts;
  lzma_lzma_preset(&opts, 1);
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_alone_encoder(&strm, &opts) != LZMA_OK) return {};
  std::string out(bytes.size() + bytes.size() / 2 + 1024, '\0');
  strm.next_in = reinterpret_cast<const uint8_t*>(bytes.data());
  strm.avail_in = bytes.size();
  strm.next_out = reinterpret_cast<uint8_t*>(out.data());
  strm.avail_out = out.size();
  lzma_ret r = lzma_code(&strm, LZMA_FINISH);
  std::size_t used = out.size() - strm.avail_out;
  lzma_end(&strm);
  if (r != LZMA_STREAM_END) return {};
  out.resize(used);
  return out;
}

FakeMojangRuntime::FakeMojangRuntime() : index_json_("{}") {
  server_.route(kIndexPath, Reply{.body = index_json_, .content_type = "application/json"});
}

std::string FakeMojangRuntime::index_path() const { return kIndexPath; }

PublishedRuntime FakeMojangRuntime::publish(const std::string& platform, const std::string& component,
                                            const std::string& version_name, const std::vector<FakeRuntimeFile>& files) {
  // The number keeps runtimes apart: bin/java of the first two lies at /rt1/raw/bin/java and
  // /rt2/raw/bin/java.
  const int n = ++published_;
  nlohmann::ordered_json manifest;
  manifest["files"] = nlohmann::ordered_json::object();
  for (const auto& f : files) {
    nlohmann::ordered_json entry;
    entry["type"] = f.type;
    if (f.type == "file") {
      std::string raw_path = fmt::format("/rt{}/raw/{}", n, f.path);
      server_.route(raw_path, Reply{.body = f.content});
      nlohmann::ordered_json downloads;
      downloads["raw"] = {{"sha1", varu::core::sha1_hex(f.content)}, {"size", f.content.size()}, {"url", server_.url(raw_path)}};
      if (f.lzma) {
        // Hash and size of this download describe the packed bytes; those of the raw one describe
        // the plain content.
        std::string packed = lzma_alone_compress(f.content);
        std::string lzma_path = fmt::format("/rt{}/lzma/{}", n, f.path);
        server_.route(lzma_path, Reply{.body = packed});
        downloads["lzma"] = {{"sha1", varu::core::sha1_hex(packed)}, {"size", packed.size()}, {"url", server_.url(lzma_path)}};
      }
      entry["downloads"] = downloads;
      entry["executable"] = f.executable;
    }
    if (f.target) entry["target"] = *f.target;
    manifest["files"][f.path] = entry;
  }
  PublishedRuntime out;
  out.manifest_body = manifest.dump();
  out.manifest_sha1 = varu::core::sha1_hex(out.manifest_body);
  std::string manifest_path = fmt::format("/rt{}/manifest.json", n);
  out.manifest_url = server_.url(manifest_path);
  server_.route(manifest_path, Reply{.body = out.manifest_body, .content_type = "application/json"});

  auto index = nlohmann::ordered_json::parse(index_json_);
  // A new platform or component is created here as null, which the next line turns into an empty
  // list.
  auto& list = index[platform][component];
  if (!list.is_array()) list = nlohmann::ordered_json::array();
  nlohmann::ordered_json entry = {
      {"availability", {{"group", 1}, {"progress", 100}}},
      {"manifest", {{"sha1", out.manifest_sha1}, {"size", out.manifest_body.size()}, {"url", out.manifest_url}}},
      {"version", {{"name", version_name}, {"released", "2026-01-01T00:00:00+00:00"}}}};
  // Publishing 21.0.2 and then 21.0.3 lists 21.0.3 first.
  list.insert(list.begin(), entry);
  index_json_ = index.dump();
  server_.route(kIndexPath, Reply{.body = index_json_, .content_type = "application/json"});
  return out;
}

// index_json_ is left alone, so index_json() still gives the built index, and the next publish
// puts that back in place of this reply.
void FakeMojangRuntime::serve_index(Reply reply) { server_.route(kIndexPath, std::move(reply)); }

// Counts the index path alone; manifests have paths of their own, such as /rt1/manifest.json.
std::size_t FakeMojangRuntime::index_requests() const { return server_.count(kIndexPath); }

std::string java21_stand_in_script(const std::filesystem::path& jdk17_java) {
  const std::string listing =
      fake_java_listing({.spec_version = "21", .runtime_version = "21.0.3+9", .vendor = "Stand-in Vendor"});
  std::string script = "#!/bin/sh\nreal='" + jdk17_java.string() + "'\n";
  // The first loop looks at all arguments before any is rewritten, so the order of the two archive
  // flags does not matter. The second takes each argument from the front and appends it again,
  // which keeps order and spaces intact. BASE ends at the first colon; without the auto flag the
  // argument passes unchanged. The final exec makes the JVM take over the shell's process, so
  // signals and exit status are its own.
  script += R"(auto=
for a in "$@"; do
  case "$a" in
    -XshowSettings:properties) cat >&2 <<'VARU_EOF'
)" + listing + R"(
VARU_EOF
      exit 0 ;;
    -XX:+AutoCreateSharedArchive) auto=1 ;;
  esac
done
n=$#
while [ "$n" -gt 0 ]; do
  a=$1; shift; n=$((n - 1))
  case "$a" in
    -XX:+AutoCreateSharedArchive) ;;
    -XX:SharedArchiveFile=*:*)
      if [ -n "$auto" ]; then
        v=${a#-XX:SharedArchiveFile=}
        set -- "$@" "-XX:SharedArchiveFile=${v%%:*}" "-XX:ArchiveClassesAtExit=${v#*:}"
      else
        set -- "$@" "$a"
      fi ;;
    *) set -- "$@" "$a" ;;
  esac
done
exec "$real" "$@"
)";
  return script;
}

std::optional<std::vector<FakeRuntimeFile>> java21_stand_in_files() {
  const auto jdk = system_jdk_java();
  if (!jdk) return std::nullopt;
  // The directory is listed before the file inside it.
  return std::vector<FakeRuntimeFile>{{.path = "bin", .type = "directory"},
                                      {.path = "bin/java", .content = java21_stand_in_script(*jdk), .executable = true}};
}

}  // namespace varu::testing
