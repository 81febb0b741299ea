// Build step: writes a C++ source that carries the page's files compressed with brotli
// and the tray icon's PNG as it is.
//   quoma-embed-assets <out.cpp> <asset folder> <tray icon png>
// Files are keyed by their path below the folder, with a leading slash, in byte order.

#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string compress(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 64, '\0');
  size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

void write_bytes(std::string& out, const std::string& name, const std::string& bytes) {
  out += "alignas(8) const unsigned char " + name + "[] = {";
  char buf[8];
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out += "\n";
    std::snprintf(buf, sizeof buf, "%u,", static_cast<unsigned char>(bytes[i]));
    out += buf;
  }
  if (bytes.empty()) out += "0";
  out += "};\n";
}

std::string c_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc != 4) {
    std::fprintf(stderr, "usage: quoma-embed-assets <out.cpp> <asset folder> <tray icon png>\n");
    return 2;
  }
  fs::path root = argv[2];
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::vector<std::pair<std::string, fs::path>> keyed;
  for (const auto& f : files) keyed.emplace_back("/" + fs::relative(f, root).generic_string(), f);
  std::sort(keyed.begin(), keyed.end());
  if (keyed.empty()) throw std::runtime_error("no files in " + root.string());

  std::string out =
      "// Generated at build time from the page's built files; do not edit.\n"
      "#include \"context/embedded.hpp\"\n\nnamespace quoma {\nnamespace {\n";
  std::string table;
  for (size_t i = 0; i < keyed.size(); ++i) {
    std::string data = read_file(keyed[i].second);
    std::string packed = compress(data);
    write_bytes(out, "asset" + std::to_string(i), packed);
    table += "    {" + c_string(keyed[i].first) + ", {asset" + std::to_string(i) + ", " +
             std::to_string(packed.size()) + "}, " + std::to_string(data.size()) + "},\n";
  }
  write_bytes(out, "tray_icon", read_file(argv[3]));
  out += "const EmbeddedFile files[] = {\n" + table + "};\n}  // namespace\n\n";
  out += "std::span<const EmbeddedFile> embedded_assets() { return {files, " + std::to_string(keyed.size()) +
         "}; }\n";
  out += "std::span<const unsigned char> embedded_tray_icon_png() { return {tray_icon, sizeof tray_icon}; }\n";
  out += "\n}  // namespace quoma\n";

  std::string tmp = std::string(argv[1]) + ".tmp";
  std::ofstream(tmp, std::ios::binary) << out;
  fs::rename(tmp, argv[1]);
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "quoma-embed-assets: %s\n", e.what());
  return 1;
}
