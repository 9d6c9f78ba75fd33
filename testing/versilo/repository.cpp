#include "repository.h"

#include <windows.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "wxp/scoped_hkey.h"

namespace versilo {
namespace {

constexpr char kInstallKey[] = "SOFTWARE\\Morwen\\Versilo\\CurrentVersion";

std::optional<std::string> install_value(const char *name) {
  wxp::ScopedHKey key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kInstallKey, 0, KEY_READ, key.receive()) != ERROR_SUCCESS) return std::nullopt;
  char buffer[4096] = {};
  DWORD size = sizeof buffer - 1;
  if (RegQueryValueExA(key.get(), name, nullptr, nullptr, reinterpret_cast<BYTE *>(buffer), &size) != ERROR_SUCCESS)
    return std::nullopt;
  return std::string(buffer);
}

std::vector<std::string> split_tabs(const std::string &line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return fields;
}

std::string field(const std::vector<std::string> &f, std::size_t i) { return i < f.size() ? f[i] : std::string(); }

Result failure(const std::string &message) {
  Result r;
  r.ok = false;
  r.exit_code = 2;
  r.hr = 0x80004005;  // E_FAIL
  r.error = "versictl: Error: " + message;
  return r;
}

Result printed(std::string text) {
  Result r;
  r.output = std::move(text);
  return r;
}

// Options and operands of one command; the options named in `valued` take the next argument.
struct Parsed {
  std::set<std::string> flags;
  std::map<std::string, std::string> values;
  std::vector<std::string> operands;
};

std::optional<Parsed> parse(const std::vector<std::string> &args, const std::set<std::string> &known,
                            const std::set<std::string> &valued, std::string &error) {
  Parsed p;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (a.size() > 1 && a[0] == '-') {
      if (valued.count(a)) {
        if (i + 1 >= args.size()) {
          error = "Option \"" + a + "\" requires an argument.";
          return std::nullopt;
        }
        p.values[a] = args[++i];
      } else if (known.count(a)) {
        p.flags.insert(a);
      } else {
        error = "Unrecognized option \"" + a + "\"";
        return std::nullopt;
      }
    } else {
      p.operands.push_back(a);
    }
  }
  return p;
}

std::string version_path(const Entry &e) {
  return e.checked_out ? "\\main\\CHECKEDOUT" : "\\main\\" + std::to_string(e.version);
}

std::string listing_line(const Repository &repo, const std::string &shown, const Entry &e) {
  if (e.kind == Entry::element) return shown + repo.separator + version_path(e) + "\r\n";
  return shown + "\r\n";
}

bool is_below(const std::string &path, const std::string &folder) {
  return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

std::string parent_of(const std::string &path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string replace_all(std::string text, const std::string &from, const std::string &to) {
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
    text.replace(pos, from.size(), to);
  return text;
}

std::string next_oid(const Repository &repo) {
  return "oid-" + std::to_string(repo.entries.size() + 1000);
}

using Command = std::function<Result(Repository &, const Parsed &)>;

struct CommandSpec {
  std::set<std::string> flags;
  std::set<std::string> valued;
  std::size_t operands;  // exact number of operands
  bool changes;          // the command changes the state
  Command run;
};

Result one_element(Repository &repo, const std::string &path, Entry *&out) {
  auto it = repo.entries.find(normalize(path));
  if (it == repo.entries.end()) return failure("Unable to access \"" + path + "\": No such file or directory.");
  if (it->second.kind != Entry::element) return failure("Not a vob object: \"" + path + "\".");
  out = &it->second;
  return Result{};
}

const std::map<std::string, CommandSpec> &commands() {
  static const std::map<std::string, CommandSpec> table = {
      {"ls", {{"-directory", "-s", "-short", "-recurse"}, {}, 1, false,
              [](Repository &repo, const Parsed &p) {
                const std::string &shown = p.operands[0];
                std::string path = normalize(shown);
                auto it = repo.entries.find(path);
                std::string out;
                if (p.flags.count("-recurse")) {
                  for (auto &[k, e] : repo.entries)
                    if (is_below(k, path)) out += listing_line(repo, k, e);
                  if (out.empty() && it == repo.entries.end())
                    return failure("Unable to access \"" + shown + "\": No such file or directory.");
                  return printed(out);
                }
                if (p.flags.count("-directory") || (it != repo.entries.end() && it->second.kind != Entry::element)) {
                  if (it == repo.entries.end())
                    return failure("Unable to access \"" + shown + "\": No such file or directory.");
                  return printed(listing_line(repo, shown, it->second));
                }
                bool any = false;
                for (auto &[k, e] : repo.entries) {
                  if (is_below(k, path) && parent_of(k) == path) {
                    out += listing_line(repo, k, e);
                    any = true;
                  }
                }
                if (!any) {
                  if (it == repo.entries.end())
                    return failure("Unable to access \"" + shown + "\": No such file or directory.");
                  out = listing_line(repo, shown, it->second);
                }
                return printed(out);
              }}},
      {"describe", {{"-short"}, {"-fmt"}, 1, false,
                    [](Repository &repo, const Parsed &p) {
                      const std::string &object = p.operands[0];
                      if (p.values.count("-fmt")) {
                        const std::string &fmt = p.values.at("-fmt");
                        if (fmt == "%[project]p") {
                          auto it = repo.projects.find(object);
                          if (it == repo.projects.end()) return failure("Stream not found: \"" + object + "\".");
                          return printed(it->second);
                        }
                        if (fmt == "%[istream]p") {
                          for (auto &row : repo.istreams)
                            if (object == "project:" + row[0] + "@\\" + row[1]) return printed(row[2]);
                          return failure("Project not found: \"" + object + "\".");
                        }
                        auto it = repo.entries.find(normalize(object));
                        if (it == repo.entries.end())
                          return failure("Unable to access \"" + object + "\": No such file or directory.");
                        if (fmt == "%[slink_text]Tp")
                          return printed(it->second.kind == Entry::link ? it->second.link_text : "");
                        if (fmt == "%On") return printed(it->second.oid);
                        return failure("Unsupported format \"" + fmt + "\".");
                      }
                      std::string oid = object;
                      if (object.rfind("oid:", 0) == 0) oid = object.substr(4, object.rfind('@') - 4);
                      for (auto &[k, e] : repo.entries)
                        if (!e.oid.empty() && e.oid == oid) return printed(k + "\r\n");
                      return failure("Object not found: \"" + object + "\".");
                    }}},
      {"lsact", {{}, {"-fmt", "-view"}, 0, false,
                 [](Repository &repo, const Parsed &p) {
                   std::string view = p.values.count("-view") ? p.values.at("-view") : "";
                   bool known = std::any_of(repo.views.begin(), repo.views.end(),
                                            [&](const View &v) { return v.tag == view; });
                   if (!known) return failure("View tag not found: \"" + view + "\".");
                   std::string fmt = p.values.count("-fmt") ? p.values.at("-fmt") : "%n\n";
                   std::string out;
                   for (auto &a : repo.activities)
                     if (a.view == view) out += replace_all(replace_all(fmt, "%[title]p", a.title), "%n", a.name);
                   return printed(out);
                 }}},
      {"lsvob", {{"-short"}, {"-family"}, 0, false,
                 [](Repository &repo, const Parsed &p) {
                   std::string out;
                   for (auto &[tag, family] : repo.vobs)
                     if (!p.values.count("-family") || p.values.at("-family") == family) out += tag + "\r\n";
                   if (out.empty() && p.values.count("-family"))
                     return failure("Vob family not found: \"" + p.values.at("-family") + "\".");
                   return printed(out);
                 }}},
      {"lsview", {{"-short"}, {}, 0, false,
                  [](Repository &repo, const Parsed &) {
                    std::string out;
                    for (auto &v : repo.views) out += v.tag + "\r\n";
                    return printed(out);
                  }}},
      {"lsstream", {{}, {"-fmt", "-view"}, 0, false,
                    [](Repository &repo, const Parsed &p) {
                      std::string view = p.values.count("-view") ? p.values.at("-view") : "";
                      for (auto &v : repo.views)
                        if (v.tag == view)
                          return printed(replace_all(p.values.count("-fmt") ? p.values.at("-fmt") : "%n", "%Xn",
                                                     "stream:" + v.stream));
                      return failure("View tag not found: \"" + view + "\".");
                    }}},
      {"dump", {{}, {}, 1, false,
                [](Repository &repo, const Parsed &p) {
                  std::string name = p.operands[0];
                  if (name.size() >= repo.separator.size() &&
                      name.compare(name.size() - repo.separator.size(), std::string::npos, repo.separator) == 0)
                    name.resize(name.size() - repo.separator.size());
                  Entry *e = nullptr;
                  Result r = one_element(repo, name, e);
                  if (!r.ok) return r;
                  return printed(p.operands[0] + "\r\noid=" + e->oid + "\r\nversion=" + version_path(*e) + "\r\n");
                }}},
      {"diff", {{"-pred"}, {}, 1, false,
                [](Repository &repo, const Parsed &p) {
                  Entry *e = nullptr;
                  Result r = one_element(repo, p.operands[0], e);
                  if (!r.ok) return r;
                  std::string path = normalize(p.operands[0]);
                  if (std::find(repo.changed.begin(), repo.changed.end(), path) == repo.changed.end())
                    return printed("Files are identical\r\n");
                  Result d = printed("********************************\r\n<<< file 1: " + p.operands[0] +
                                     repo.separator + "\\main\\" + std::to_string(e->version) +
                                     "\r\n>>> file 2: " + p.operands[0] + "\r\n");
                  d.exit_code = 1;
                  return d;
                }}},
      {"update", {{"-print"}, {"-log"}, 1, false,
                  [](Repository &repo, const Parsed &p) {
                    const View *v = view_of(repo, normalize(p.operands[0]));
                    if (!v || !v->snapshot) return failure("Not a snapshot view object: \"" + p.operands[0] + "\".");
                    return printed("Processing dir \"" + p.operands[0] + "\".\r\nEnd dir \"" + p.operands[0] + "\".\r\n");
                  }}},
      {"co", {{"-reserved", "-unreserved", "-nc", "-ptime"}, {}, 1, true,
              [](Repository &repo, const Parsed &p) {
                Entry *e = nullptr;
                Result r = one_element(repo, p.operands[0], e);
                if (!r.ok) return r;
                if (e->checked_out) return failure("Element \"" + p.operands[0] + "\" is already checked out.");
                e->checked_out = true;
                return printed("Checked out \"" + p.operands[0] + "\" from version \"\\main\\" +
                               std::to_string(e->version) + "\".\r\n");
              }}},
      {"ci", {{"-nc", "-ptime", "-identical"}, {}, 1, true,
              [](Repository &repo, const Parsed &p) {
                Entry *e = nullptr;
                Result r = one_element(repo, p.operands[0], e);
                if (!r.ok) return r;
                if (!e->checked_out) return failure("Element \"" + p.operands[0] + "\" is not checked out.");
                e->checked_out = false;
                ++e->version;
                return printed("Checked in \"" + p.operands[0] + "\" version \"\\main\\" + std::to_string(e->version) +
                               "\".\r\n");
              }}},
      {"unco", {{"-rm", "-keep"}, {}, 1, true,
                [](Repository &repo, const Parsed &p) {
                  Entry *e = nullptr;
                  Result r = one_element(repo, p.operands[0], e);
                  if (!r.ok) return r;
                  if (!e->checked_out) return failure("Element \"" + p.operands[0] + "\" is not checked out.");
                  e->checked_out = false;
                  return printed("Checkout cancelled for \"" + p.operands[0] + "\".\r\n");
                }}},
      {"mkelem", {{"-mkpath", "-co", "-ci", "-nc", "-ptime"}, {}, 1, true,
                  [](Repository &repo, const Parsed &p) {
                    std::string path = normalize(p.operands[0]);
                    auto it = repo.entries.find(path);
                    if (it != repo.entries.end() && it->second.kind != Entry::view_private)
                      return failure("Entry named \"" + p.operands[0] + "\" already exists.");
                    Entry e;
                    e.oid = next_oid(repo);
                    e.version = p.flags.count("-co") ? 0 : 1;
                    e.checked_out = p.flags.count("-co") > 0;
                    repo.entries[path] = e;
                    return printed("Created element \"" + p.operands[0] + "\" (type \"text_file\").\r\n");
                  }}},
      {"mkdir", {{"-mkpath", "-nco", "-nc"}, {}, 1, true,
                 [](Repository &repo, const Parsed &p) {
                   std::string path = normalize(p.operands[0]);
                   if (repo.entries.count(path)) return failure("Entry named \"" + p.operands[0] + "\" already exists.");
                   Entry e;
                   e.oid = next_oid(repo);
                   repo.entries[path] = e;
                   return printed("Created directory element \"" + p.operands[0] + "\".\r\n");
                 }}},
      {"rmname", {{"-nc", "-force"}, {}, 1, true,
                  [](Repository &repo, const Parsed &p) {
                    std::string path = normalize(p.operands[0]);
                    if (!repo.entries.count(path))
                      return failure("Unable to access \"" + p.operands[0] + "\": No such file or directory.");
                    for (auto it = repo.entries.begin(); it != repo.entries.end();)
                      it = (it->first == path || is_below(it->first, path)) ? repo.entries.erase(it) : std::next(it);
                    return printed("Removed \"" + p.operands[0] + "\".\r\n");
                  }}},
      {"mv", {{"-nc"}, {}, 2, true,
              [](Repository &repo, const Parsed &p) {
                std::string from = normalize(p.operands[0]);
                std::string to = normalize(p.operands[1]);
                if (!repo.entries.count(from))
                  return failure("Unable to access \"" + p.operands[0] + "\": No such file or directory.");
                if (repo.entries.count(to)) return failure("Entry named \"" + p.operands[1] + "\" already exists.");
                std::map<std::string, Entry> moved;
                for (auto it = repo.entries.begin(); it != repo.entries.end();) {
                  if (it->first == from || is_below(it->first, from)) {
                    moved[to + it->first.substr(from.size())] = it->second;
                    it = repo.entries.erase(it);
                  } else {
                    ++it;
                  }
                }
                repo.entries.merge(moved);
                return printed("Moved \"" + p.operands[0] + "\" to \"" + p.operands[1] + "\".\r\n");
              }}},
      {"setactivity", {{"-nc"}, {"-view"}, 1, true,
                       [](Repository &repo, const Parsed &p) {
                         std::string view = p.values.count("-view") ? p.values.at("-view") : "";
                         const std::string &name = p.operands[0];
                         bool known = std::any_of(repo.activities.begin(), repo.activities.end(),
                                                  [&](const Activity &a) { return a.view == view && a.name == name; });
                         if (!known) return failure("Activity not found: \"" + name + "\".");
                         for (auto &v : repo.views)
                           if (v.tag == view) v.activity = name;
                         return printed("Set activity \"" + name + "\" in view \"" + view + "\".\r\n");
                       }}},
  };
  return table;
}

}  // namespace

std::string state_file() { return install_value("DoubleStateFile").value_or(""); }

std::string normalize(const std::string &path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string out;
  for (auto &p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

bool load(const std::string &file, Repository &repo, std::string &error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "Unable to open the repository state \"" + file + "\".";
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f = split_tabs(line);
    const std::string &kind = f[0];
    if (kind == "elem") {
      Entry e;
      e.version = std::atoi(field(f, 2).c_str());
      e.checked_out = field(f, 3) == "1";
      e.oid = field(f, 4);
      repo.entries[normalize(field(f, 1))] = e;
    } else if (kind == "private") {
      Entry e;
      e.kind = Entry::view_private;
      repo.entries[normalize(field(f, 1))] = e;
    } else if (kind == "link") {
      Entry e;
      e.kind = Entry::link;
      e.link_text = field(f, 2);
      repo.entries[normalize(field(f, 1))] = e;
    } else if (kind == "vob") {
      repo.vobs.emplace_back(field(f, 1), field(f, 2));
    } else if (kind == "view") {
      repo.views.push_back(View{field(f, 1), field(f, 2), field(f, 3) == "1", field(f, 4) == "1", field(f, 5),
                                field(f, 6)});
    } else if (kind == "activity") {
      repo.activities.push_back(Activity{field(f, 1), field(f, 2), field(f, 3)});
    } else if (kind == "project") {
      repo.projects[field(f, 1)] = field(f, 2);
    } else if (kind == "istream") {
      repo.istreams.push_back({field(f, 1), field(f, 2), field(f, 3)});
    } else if (kind == "changed") {
      repo.changed.push_back(normalize(field(f, 1)));
    } else if (kind == "cancel") {
      repo.cancel = true;
    } else if (kind == "fail") {
      repo.fail.emplace(std::uint32_t(std::stoul(field(f, 1), nullptr, 16)), field(f, 2));
    } else {
      error = "Unknown state line: " + line;
      return false;
    }
  }
  return true;
}

bool save(const std::string &file, const Repository &repo) {
  std::ostringstream out;
  for (auto &[path, e] : repo.entries) {
    if (e.kind == Entry::element)
      out << "elem\t" << path << '\t' << e.version << '\t' << (e.checked_out ? 1 : 0) << '\t' << e.oid << '\n';
    else if (e.kind == Entry::view_private)
      out << "private\t" << path << '\n';
    else
      out << "link\t" << path << '\t' << e.link_text << '\n';
  }
  for (auto &[tag, family] : repo.vobs) out << "vob\t" << tag << '\t' << family << '\n';
  for (auto &v : repo.views)
    out << "view\t" << v.tag << '\t' << v.root << '\t' << v.snapshot << '\t' << v.orbit << '\t' << v.activity << '\t'
        << v.stream << '\n';
  for (auto &a : repo.activities) out << "activity\t" << a.view << '\t' << a.name << '\t' << a.title << '\n';
  for (auto &[stream, project] : repo.projects) out << "project\t" << stream << '\t' << project << '\n';
  for (auto &row : repo.istreams) out << "istream\t" << row[0] << '\t' << row[1] << '\t' << row[2] << '\n';
  for (auto &c : repo.changed) out << "changed\t" << c << '\n';
  if (repo.cancel) out << "cancel\n";
  if (repo.fail) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", repo.fail->first);
    out << "fail\t" << hex << '\t' << repo.fail->second << '\n';
  }
  std::ofstream file_out(file, std::ios::binary | std::ios::trunc);
  file_out << out.str();
  return bool(file_out);
}

void log_command(const std::string &file, const std::string &record) {
  std::ofstream out(file + ".log", std::ios::binary | std::ios::app);
  out << record << '\0';
}

const View *view_of(const Repository &repo, const std::string &path) {
  for (auto &v : repo.views)
    if (path == v.root || is_below(path, v.root)) return &v;
  return nullptr;
}

Result execute(Repository &repo, const std::vector<std::string> &args) {
  if (args.empty()) return failure("No command given.");
  if (repo.fail) {
    Result r;
    r.ok = false;
    r.exit_code = 2;
    r.hr = repo.fail->first;
    r.error = repo.fail->second;
    return r;
  }
  auto it = commands().find(args[0]);
  if (it == commands().end()) return failure("Unrecognized command: \"" + args[0] + "\"");
  if (repo.cancel) return printed("Operation \"" + args[0] + "\" aborted by the user.\r\n");
  std::string error;
  std::optional<Parsed> parsed = parse(args, it->second.flags, it->second.valued, error);
  if (!parsed) return failure(error);
  if (parsed->operands.size() != it->second.operands)
    return failure("Wrong number of arguments for \"" + args[0] + "\": " + std::to_string(parsed->operands.size()));
  return it->second.run(repo, *parsed);
}

Result run(const std::vector<std::string> &args, const std::string &record) {
  std::string file = state_file();
  if (file.empty()) return failure("No repository state (DoubleStateFile) is set up.");
  log_command(file, record);
  Repository repo;
  repo.separator = install_value("HistoryModeSuffix").value_or("@@");
  std::string error;
  if (!load(file, repo, error)) return failure(error);
  Result r = execute(repo, args);
  auto spec = args.empty() ? commands().end() : commands().find(args[0]);
  if (r.ok && spec != commands().end() && spec->second.changes && !repo.cancel) save(file, repo);
  return r;
}

}  // namespace versilo
