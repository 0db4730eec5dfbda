// Saving and loading the emulator's state file and its data files.
#include "ctlemu/service/state_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace ctlemu {

namespace {

bool syncToDisk = false;

// The generation of each data file as last written, by path.
std::map<std::string, u64>& WrittenGenerations() {
  static std::map<std::string, u64> written;
  return written;
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, p + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Replaces `path` atomically with `size` bytes.
bool ReplaceFile(const std::string& path, const void* data, size_t size, std::string* error) {
  const std::string temp = path + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (error) *error = temp + ": " + std::strerror(errno);
    return false;
  }
  bool ok = WriteAll(fd, data, size) && (!syncToDisk || ::fsync(fd) == 0);
  int err = errno;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    if (ok) err = errno;
    if (error) *error = path + ": " + std::strerror(err);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

std::string BlobPath(const std::string& dir, const AdapterModel& a, const Blob& b) {
  return dir + "/" + a.name + "." + b.name + ".bin";
}

}  // namespace

void SetStateSync(bool sync) { syncToDisk = sync; }

bool SaveState(const std::string& dir, EmulatorModel& model, std::string* error) {
  json state = SaveModel(model);
  size_t i = 0;
  for (auto& [index, a] : model.adapters) {
    json blobs = json::object();
    for (const Blob& b : a.Blobs()) {
      const std::string path = BlobPath(dir, a, b);
      if (b.data->bytes.empty()) {
        if (WrittenGenerations().erase(path)) ::unlink(path.c_str());
        continue;
      }
      blobs[b.name] = b.data->bytes.size();
      auto it = WrittenGenerations().find(path);
      if (it != WrittenGenerations().end() && it->second == b.data->generation) continue;
      if (!ReplaceFile(path, b.data->bytes.data(), b.data->bytes.size(), error)) return false;
      WrittenGenerations()[path] = b.data->generation;
    }
    state["adapters"][i++]["dataFiles"] = blobs;
  }
  const std::string text = state.dump(1) + "\n";
  if (!ReplaceFile(dir + "/" + kStateFileName, text.data(), text.size(), error)) return false;
  if (!syncToDisk) return true;
  // The renames themselves last once the directory is on disk.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

std::optional<EmulatorModel> LoadState(const std::string& dir) {
  const std::string path = dir + "/" + kStateFileName;
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  json j;
  try {
    j = json::parse(text.str());
  } catch (const json::exception& e) {
    throw LoadError(path + ": is not JSON (" + e.what() + ")");
  }
  // A saved state says which schema wrote it.
  if (!j.is_object() || !j.contains("schema"))
    throw LoadError("schema: the saved state names no schema version; start with --reset");
  // The data files are read apart from the model's own fields.
  std::map<size_t, json> dataFiles;
  if (j.contains("adapters") && j["adapters"].is_array()) {
    for (size_t i = 0; i < j["adapters"].size(); ++i) {
      json& a = j["adapters"][i];
      if (a.is_object() && a.contains("dataFiles")) {
        dataFiles[i] = a["dataFiles"];
        a.erase("dataFiles");
      }
    }
  }
  EmulatorModel model = LoadModel(j);
  size_t i = 0;
  for (auto& [index, a] : model.adapters) {
    const std::string where = Indexed("adapters", i) + ".dataFiles";
    const json files = dataFiles.count(i) ? dataFiles[i] : json::object();
    ++i;
    if (!files.is_object()) throw LoadError(where + ": is not a JSON object");
    Fields f(files, where);
    for (const Blob& b : a.Blobs()) {
      u64 size = 0;
      f.U64(b.name, &size, 1, 64ull << 20);
      if (size == 0) continue;
      const std::string file = BlobPath(dir, a, b);
      std::ifstream data(file, std::ios::binary);
      std::vector<u8> bytes((std::istreambuf_iterator<char>(data)), std::istreambuf_iterator<char>());
      if (!data.is_open() || bytes.size() != size)
        throw LoadError(where + "." + b.name + ": " + file + " does not hold the " + std::to_string(size) +
                        " bytes the state names");
      b.data->Set(std::move(bytes));
      WrittenGenerations()[file] = b.data->generation;
    }
    f.Done();
  }
  return model;
}

}  // namespace ctlemu
