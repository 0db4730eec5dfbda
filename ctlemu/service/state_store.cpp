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

// What the saved state of a run directory names for one data of an
// adapter: the file and the generation of the bytes in it.
struct SavedData {
  u64 generation = 0;
  std::string file;  // in the run directory
};
// By run directory and data ("DIR/qvd0.flash-firmware").
std::map<std::string, SavedData>& Saved() {
  static std::map<std::string, SavedData> saved;
  return saved;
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

std::string BlobKey(const std::string& dir, const AdapterModel& a, const Blob& b) {
  return dir + "/" + a.name + "." + b.name;
}

// A file name for new bytes of a data that no file of the directory has:
// the saved state goes on naming the old file until it is replaced.
std::string NewBlobFile(const std::string& dir, const AdapterModel& a, const Blob& b) {
  for (u64 n = b.data->generation;; ++n) {
    std::string name = a.name + "." + b.name + "." + std::to_string(n) + ".bin";
    if (::access((dir + "/" + name).c_str(), F_OK) != 0) return name;
  }
}

}  // namespace

void SetStateSync(bool sync) { syncToDisk = sync; }

bool SaveState(const std::string& dir, EmulatorModel& model, std::string* error) {
  json state = SaveModel(model);
  // New bytes go into new files and the state names them; only once the
  // state is replaced do the files it named before go. A save that fails
  // anywhere leaves the saved state and every file it names as they were.
  std::map<std::string, SavedData> next;
  std::vector<std::string> written;
  auto fail = [&] {
    for (const std::string& file : written) ::unlink((dir + "/" + file).c_str());
    return false;
  };
  size_t i = 0;
  for (auto& [index, a] : model.adapters) {
    json sizes = json::object();
    json names = json::object();
    for (const Blob& b : a.Blobs()) {
      if (b.data->bytes.empty()) continue;
      const std::string key = BlobKey(dir, a, b);
      const auto saved = Saved().find(key);
      SavedData data;
      if (saved != Saved().end() && saved->second.generation == b.data->generation) {
        data = saved->second;
      } else {
        data = {b.data->generation, NewBlobFile(dir, a, b)};
        if (!ReplaceFile(dir + "/" + data.file, b.data->bytes.data(), b.data->bytes.size(), error)) return fail();
        written.push_back(data.file);
      }
      sizes[b.name] = b.data->bytes.size();
      names[b.name] = data.file;
      next[key] = data;
    }
    json& saved = state["adapters"][i++];
    saved["dataFiles"] = sizes;
    saved["dataFileNames"] = names;
  }
  const std::string text = state.dump(1) + "\n";
  if (!ReplaceFile(dir + "/" + kStateFileName, text.data(), text.size(), error)) return fail();
  // The files of this directory the state no longer names go.
  const std::string prefix = dir + "/";
  for (auto it = Saved().lower_bound(prefix); it != Saved().end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
    const auto kept = next.find(it->first);
    if (kept == next.end() || kept->second.file != it->second.file) ::unlink((prefix + it->second.file).c_str());
    it = Saved().erase(it);
  }
  for (auto& [key, data] : next) Saved()[key] = data;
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
  std::map<size_t, json> dataFiles, dataFileNames;
  if (j.contains("adapters") && j["adapters"].is_array()) {
    for (size_t i = 0; i < j["adapters"].size(); ++i) {
      json& a = j["adapters"][i];
      if (!a.is_object()) continue;
      if (a.contains("dataFiles")) {
        dataFiles[i] = a["dataFiles"];
        a.erase("dataFiles");
      }
      // A state saved before the files were named has them at QVD.DATA.bin.
      if (a.contains("dataFileNames")) {
        dataFileNames[i] = a["dataFileNames"];
        a.erase("dataFileNames");
      }
    }
  }
  EmulatorModel model = LoadModel(j);
  size_t i = 0;
  for (auto& [index, a] : model.adapters) {
    const std::string where = Indexed("adapters", i) + ".dataFiles";
    const json files = dataFiles.count(i) ? dataFiles[i] : json::object();
    const json names = dataFileNames.count(i) ? dataFileNames[i] : json::object();
    const std::string namesWhere = Indexed("adapters", i) + ".dataFileNames";
    ++i;
    if (!files.is_object()) throw LoadError(where + ": is not a JSON object");
    if (!names.is_object()) throw LoadError(namesWhere + ": is not a JSON object");
    Fields f(files, where);
    for (const Blob& b : a.Blobs()) {
      u64 size = 0;
      f.U64(b.name, &size, 1, 64ull << 20);
      if (size == 0) continue;
      std::string name = a.name + "." + b.name + ".bin";
      if (names.contains(b.name)) {
        const json& n = names[b.name];
        // A bare file name of this directory, never a path out of it.
        if (!n.is_string() || n.get<std::string>().empty() || n.get<std::string>().find('/') != std::string::npos ||
            n.get<std::string>()[0] == '.')
          throw LoadError(namesWhere + "." + b.name + ": is not a file name of the run directory");
        name = n.get<std::string>();
      }
      const std::string file = dir + "/" + name;
      std::ifstream data(file, std::ios::binary);
      std::vector<u8> bytes((std::istreambuf_iterator<char>(data)), std::istreambuf_iterator<char>());
      if (!data.is_open() || bytes.size() != size)
        throw LoadError(where + "." + b.name + ": " + file + " does not hold the " + std::to_string(size) +
                        " bytes the state names");
      b.data->Set(std::move(bytes));
      Saved()[BlobKey(dir, a, b)] = {b.data->generation, name};
    }
    f.Done();
  }
  return model;
}

}  // namespace ctlemu
