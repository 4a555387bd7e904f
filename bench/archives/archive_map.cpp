// Opening an archive of 2,000 members and walking its symbol map reads the
// map and the member headers it needs, not the members' contents.  The
// archive is read through a stream that counts the bytes it hands over.
//
// Usage: bench_archive_map [folder] [members] [member-size]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zob/zob.h"

namespace {

// Builds an archive whose symbol map names three symbols per member, reads the whole file once for
// a baseline, then opens it through the library and walks the map. The library gets a counted
// object as its stream, so its reads pass through counted_read, which adds to the totals that main
// prints. The descriptor must be opened before zob_open_with_callbacks, since counted_open only
// hands back the object it was given. The totals are copied before zob_close, which keeps anything
// done while closing out of the result.
std::string header(const std::string &name, uint64_t size) {
  char h[61];
  snprintf(h, sizeof h, "%-16s%-12s%-6s%-6s%-8s%-10llu`\n", name.c_str(), "0", "0", "0", "644",
           static_cast<unsigned long long>(size));
  return std::string(h, 60);
}

// Most significant byte first, as the COFF map stores its count and offsets: 0x00010203 becomes 00
// 01 02 03.
void put_be32(std::string &out, uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

// An archive with a COFF map of three symbols per member.
bool make_archive(const std::string &path, uint32_t members, uint32_t member_size) {
  constexpr uint32_t per_member = 3;
  std::string names;
  for (uint32_t m = 0; m < members; m++)
    for (uint32_t s = 0; s < per_member; s++)
      names += "symbol_" + std::to_string(m) + "_" + std::to_string(s) + '\0';
  // The map holds a 4-byte count, a 4-byte offset per symbol and the NUL-ended names, rounded up
  // to an even size because archive members start on even offsets.
  uint64_t count = uint64_t{members} * per_member;
  uint64_t map_size = 4 + 4 * count + names.size();
  map_size += map_size & 1;
  // The first member follows the 8-byte magic, the map's 60-byte header and the map. With
  // 65537-byte members the stride is 60 + 65537 + 1 = 65598.
  uint64_t first = 8 + 60 + map_size;
  uint64_t stride = 60 + member_size + (member_size & 1);

  std::string map;
  put_be32(map, static_cast<uint32_t>(count));
  // The three symbols of a member repeat the offset of its header. The order must match the loop
  // that built the names, since the nth offset belongs to the nth name. Offsets are 32 bits wide,
  // so they have to stay below 4 GiB.
  for (uint32_t m = 0; m < members; m++)
    for (uint32_t s = 0; s < per_member; s++) put_be32(map, static_cast<uint32_t>(first + m * stride));
  map += names;
  map.resize(map_size, '\0');

  FILE *file = fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  std::string head = "!<arch>\n" + header("/", map_size) + map;
  bool ok = fwrite(head.data(), 1, head.size(), file) == head.size();
  std::string body(member_size, 'x');
  // The padding byte is written but not counted in the size field of the member's header.
  if (member_size & 1) body += '\n';
  for (uint32_t m = 0; m < members && ok; m++) {
    std::string h = header("member" + std::to_string(m) + ".o/", member_size);
    ok = fwrite(h.data(), 1, h.size(), file) == h.size() &&
         fwrite(body.data(), 1, body.size(), file) == body.size();
  }
  // fclose comes first so that the file is closed even after a failed write; its result also
  // reports data that could not be flushed.
  return fclose(file) == 0 && ok;
}

// The archive's stream: a host file read at given positions, counting the
// bytes the library asks for.
struct counted {
  int fd = -1;
  uint64_t bytes = 0;
  uint64_t reads = 0;
};

void *counted_open(zob *, void *arg) { return arg; }

int64_t counted_read(zob *, void *stream, void *buffer, int64_t count, int64_t position) {
  auto *c = static_cast<counted *>(stream);
  // pread takes the position with each call, so no seek state is kept between reads. Short counts
  // and -1 go back to the caller unchanged.
  ssize_t n = pread(c->fd, buffer, static_cast<size_t>(count), position);
  if (n > 0) c->bytes += static_cast<uint64_t>(n);
  // Counts calls, including those that return nothing or fail, while bytes grows only by what was
  // delivered.
  c->reads++;
  return n;
}

int counted_close(zob *, void *stream) { return close(static_cast<counted *>(stream)->fd); }

int counted_stat(zob *, void *stream, struct stat *sb) {
  return fstat(static_cast<counted *>(stream)->fd, sb);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char **argv) {
  std::string folder = argc > 1 ? argv[1] : "/tmp";
  uint32_t members = argc > 2 ? static_cast<uint32_t>(atoi(argv[2])) : 2000;
  uint32_t member_size = argc > 3 ? static_cast<uint32_t>(atoi(argv[3])) : 65537;
  // The process id keeps simultaneous runs in one folder from overwriting each other's archive.
  std::string path = folder + "/bench_archive_map." + std::to_string(getpid()) + ".a";
  if (!make_archive(path, members, member_size)) {
    perror(path.c_str());
    return 1;
  }
  struct stat sb;
  stat(path.c_str(), &sb);

  // Reading every byte, for comparison.
  auto start = std::chrono::steady_clock::now();
  {
    FILE *file = fopen(path.c_str(), "rb");
    std::vector<char> buffer(1 << 16);
    while (fread(buffer.data(), 1, buffer.size(), file) > 0) {
    }
    fclose(file);
  }
  double whole = seconds_since(start);

  counted count;
  count.fd = open(path.c_str(), O_RDONLY);
  start = std::chrono::steady_clock::now();
  zob *archive = zob_open_with_callbacks(path.c_str(), "pe-i386", counted_open, &count,
                                         counted_read, counted_close, counted_stat);
  if (archive == nullptr || !zob_recognize(archive, zob_format_archive)) {
    zob_print_error(path.c_str());
    return 1;
  }
  uint64_t entries = 0, opened = 0;
  zob_symbol_map_entry *entry = nullptr;
  // Passing -1 asks for the first entry; each returned index is both the key for the member lookup
  // and the starting point for the next step, and a negative one ends the walk.
  for (int64_t i = zob_archive_next_map_entry(archive, -1, &entry); i >= 0;
       i = zob_archive_next_map_entry(archive, i, &entry)) {
    entries++;
    zob *member = archive->target->member_by_index(archive, static_cast<uint64_t>(i));
    if (member == nullptr) {
      zob_print_error(entry->name);
      return 1;
    }
    struct stat member_sb;
    // Counted per map entry, not per distinct member: 2000 members with three symbols each can
    // give 6000.
    if (member->target->member_stat(member, &member_sb) == 0 && member_sb.st_size > 0) opened++;
  }
  double walk = seconds_since(start);
  uint64_t read_bytes = count.bytes;
  uint64_t reads = count.reads;
  zob_close(archive);
  unlink(path.c_str());

  printf("archive: %u members of %u bytes, %llu bytes in all\n", members, member_size,
         static_cast<unsigned long long>(sb.st_size));
  printf("map walk: %llu entries, %llu members found, %llu bytes read in %llu reads "
         "(%.3f%% of the file), %.4f s\n",
         static_cast<unsigned long long>(entries), static_cast<unsigned long long>(opened),
         static_cast<unsigned long long>(read_bytes), static_cast<unsigned long long>(reads),
         100.0 * static_cast<double>(read_bytes) / static_cast<double>(sb.st_size), walk);
  printf("reading the whole file: %.4f s\n", whole);
  return 0;
}
