// The rooms of the source tree, each a top-level folder, and the arrows
// between them: docs/architecture.md's table names each room and the rooms
// it may include; every quoted include of every source file in a room must
// name its own room or one of those (a test may also include tools/), the
// table's arrows make no circle, and no header reaches itself through its
// includes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kSource = CALPRV_SOURCE_DIR;

// Folders that hold sources but are no room: they may include anything.
const std::set<std::string> kNoRooms = {"tests", "bench", "fuzz", "tools", "build"};

struct Include {
  std::string file;  // relative to the source tree
  int line;
  std::string target;  // as written: "os/file.h"
};

bool IsSource(const fs::path& p) {
  const std::string ext = p.extension().string();
  return ext == ".cc" || ext == ".h" || (ext == ".in" && p.stem().extension() == ".h");
}

// The room of a source tree path: its first component.
std::string RoomOf(const std::string& relative) { return relative.substr(0, relative.find('/')); }

// room -> the rooms it may include, from the table whose header is
// "| room | holds | may include |".
std::map<std::string, std::set<std::string>> TableOfRooms() {
  std::map<std::string, std::set<std::string>> table;
  std::ifstream in(kSource / "docs/architecture.md");
  std::string line;
  bool in_table = false;
  const std::regex room_name("`([a-z_]+)/`");
  while (std::getline(in, line)) {
    if (!in_table) {
      in_table = line.rfind("| room | holds | may include |", 0) == 0;
      continue;
    }
    if (line.rfind("|---", 0) == 0) continue;
    if (line.empty() || line[0] != '|') break;
    std::vector<std::string> cells;
    std::stringstream ss(line.substr(1));
    std::string cell;
    while (std::getline(ss, cell, '|')) cells.push_back(cell);
    if (cells.size() < 3) continue;
    std::smatch m;
    if (!std::regex_search(cells[0], m, room_name)) continue;
    const std::string room = m[1];
    std::set<std::string>& may = table[room];
    for (std::sregex_iterator it(cells[2].begin(), cells[2].end(), room_name), end; it != end; ++it)
      if ((*it)[1] != room) may.insert((*it)[1]);  // a room's own includes are its own
  }
  return table;
}

// Each room's arrows followed to the end: a room that may include another
// may include what that one may ("and the rooms below it").
std::map<std::string, std::set<std::string>> Closure(const std::map<std::string, std::set<std::string>>& table) {
  std::map<std::string, std::set<std::string>> all;
  for (const auto& [room, direct] : table) {
    std::set<std::string>& reach = all[room];
    std::vector<std::string> todo(direct.begin(), direct.end());
    while (!todo.empty()) {
      const std::string next = todo.back();
      todo.pop_back();
      if (!reach.insert(next).second) continue;
      if (auto it = table.find(next); it != table.end()) todo.insert(todo.end(), it->second.begin(), it->second.end());
    }
  }
  return all;
}

// Every quoted include of every source file under the tree's top-level
// folders (the build trees left out).
std::vector<Include> Includes(const std::string& folder) {
  std::vector<Include> out;
  const std::regex include_line(R"re(^\s*#\s*include\s+"([^"]+)")re");
  for (const auto& entry : fs::recursive_directory_iterator(kSource / folder)) {
    if (!entry.is_regular_file() || !IsSource(entry.path())) continue;
    const std::string file = fs::relative(entry.path(), kSource).string();
    std::ifstream in(entry.path());
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
      ++n;
      std::smatch m;
      if (std::regex_search(line, m, include_line)) out.push_back({file, n, m[1]});
    }
  }
  return out;
}

std::vector<std::string> TopFolders() {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(kSource)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_directory() || name[0] == '.' || name.rfind("build", 0) == 0) continue;
    out.push_back(name);
  }
  return out;
}

bool HoldsSources(const std::string& folder) {
  for (const auto& entry : fs::recursive_directory_iterator(kSource / folder))
    if (entry.is_regular_file() && IsSource(entry.path())) return true;
  return false;
}

bool IsTestFile(const std::string& file) {
  return file.size() > 8 && file.compare(file.size() - 8, 8, "_test.cc") == 0;
}

TEST(Rooms, EveryRoomIsInTheTableAndItsArrowsMakeNoCircle) {
  const auto table = TableOfRooms();
  ASSERT_FALSE(table.empty()) << "docs/architecture.md has no table '| room | holds | may include |'";
  for (const std::string& folder : TopFolders()) {
    if (kNoRooms.count(folder) || !HoldsSources(folder)) continue;
    EXPECT_TRUE(table.count(folder)) << folder << "/ holds sources but the architecture page's table has no row for it";
  }
  for (const auto& [room, reach] : Closure(table)) {
    EXPECT_FALSE(reach.count(room)) << room << "/ may include itself through other rooms: a circle in the table";
    for (const std::string& other : reach)
      EXPECT_TRUE(table.count(other)) << room << "/ may include " << other << "/, which has no row";
  }
}

TEST(Rooms, NoIncludeRunsBackUp) {
  const auto table = TableOfRooms();
  const auto may = Closure(table);
  const std::vector<std::string> folders = TopFolders();
  const std::set<std::string> known(folders.begin(), folders.end());
  for (const auto& [room, _] : table) {
    for (const Include& inc : Includes(room)) {
      const std::string target = RoomOf(inc.target);
      if (inc.target.find('/') == std::string::npos || !known.count(target)) continue;  // not the tree's
      if (target == room || may.at(room).count(target)) continue;
      if (target == "tools" && IsTestFile(inc.file)) continue;
      ADD_FAILURE() << inc.file << ":" << inc.line << " includes \"" << inc.target << "\": " << room
                    << "/ may not include " << target << "/ (docs/architecture.md)";
    }
  }
}

TEST(Rooms, NoHeaderReachesItselfThroughItsIncludes) {
  // header -> the tree's headers it includes
  std::map<std::string, std::vector<std::string>> graph;
  for (const std::string& folder : TopFolders()) {
    if (folder == "docs") continue;
    for (const Include& inc : Includes(folder)) {
      if (fs::path(inc.file).extension() != ".h") continue;
      if (fs::exists(kSource / inc.target)) graph[inc.file].push_back(inc.target);
    }
  }
  // Depth-first, with the path so far: a header met again on it closes a circle.
  std::map<std::string, int> state;  // 1 on the path, 2 done
  std::vector<std::string> path;
  std::function<void(const std::string&)> visit = [&](const std::string& h) {
    state[h] = 1;
    path.push_back(h);
    for (const std::string& next : graph[h]) {
      if (state[next] == 1) {
        std::string circle;
        for (auto it = std::find(path.begin(), path.end(), next); it != path.end(); ++it) circle += *it + " -> ";
        ADD_FAILURE() << "an include circle: " << circle << next;
      } else if (state[next] == 0) {
        visit(next);
      }
    }
    path.pop_back();
    state[h] = 2;
  };
  for (const auto& [h, _] : graph)
    if (state[h] == 0) visit(h);
}

}  // namespace
