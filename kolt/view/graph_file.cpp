/*
 * Writes texts and drawn graphs to files, and reports failure as a message, with an empty string
 * for success. WriteGraphFile sends DOT straight to WriteTextFile; for the other formats it tries
 * the dot program through a pipe and turns to the Graphviz library only if that program does not
 * exist. The library is opened once, on first need, and its result is shared by drawing and by the
 * availability check.
 */
#include "kolt/view/graph_file.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#if KOLT_HAVE_GRAPHVIZ
#include <graphviz/cgraph.h>
#include <graphviz/gvc.h>

#include "kolt/view/shared_library.h"
#endif

// Handed to posix_spawnp, so that dot runs with this process's environment.
extern char** environ;

namespace kolt {

namespace {

constexpr const char* kDotProgram = "dot";

std::string Lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The text must be longer than the ending, so a file named just ".dot" has no format.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

const char* RendererName(GraphFileFormat format) {
  return format == GraphFileFormat::Png ? "png" : "svg";
}

std::string FileProblem(const std::string& fileName, int error) {
  return "Could not write graph file " + fileName + ": " + std::strerror(error);
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

#if KOLT_HAVE_GRAPHVIZ
// The Graphviz functions a picture uses, from the libraries opened on first use.
struct Graphviz {
  SharedLibrary graphs{KOLT_CGRAPH_LIBRARY};
  SharedLibrary layouts{KOLT_GVC_LIBRARY};
  decltype(&gvContext) context = nullptr;
  decltype(&gvLayout) layout = nullptr;
  decltype(&gvRender) render = nullptr;
  decltype(&gvFreeLayout) freeLayout = nullptr;
  decltype(&gvFreeContext) freeContext = nullptr;
  decltype(&agmemread) read = nullptr;
  decltype(&agclose) close = nullptr;
  // Stays behind the pointers, whose null initialisers would otherwise run after the binding. One
  // missing function makes the whole library count as not usable.
  bool ready = layouts.Bind(context, "gvContext") && layouts.Bind(layout, "gvLayout") &&
               layouts.Bind(render, "gvRender") && layouts.Bind(freeLayout, "gvFreeLayout") &&
               layouts.Bind(freeContext, "gvFreeContext") && graphs.Bind(read, "agmemread") &&
               graphs.Bind(close, "agclose");
};

const Graphviz& GraphvizLibrary() {
  static const Graphviz graphviz;
  return graphviz;
}

// Lays out and draws the graph with the Graphviz library into an open file.
std::string DrawWithLibrary(const std::string& dotText, std::FILE* file, GraphFileFormat format) {
  const Graphviz& gv = GraphvizLibrary();
  GVC_t* context = gv.ready ? gv.context() : nullptr;
  if (context == nullptr) return "Graphviz could not start";
  std::string problem;
  Agraph_t* graph = gv.read(dotText.c_str());
  if (graph == nullptr) {
    problem = "Graphviz could not read the graph";
  } else {
    if (gv.layout(context, graph, "dot") != 0 ||
        gv.render(context, graph, RendererName(format), file) != 0) {
      problem = "Graphviz could not draw the graph";
    }
    // The layout belongs to the graph and was made with the context, so it is released first, then
    // the graph, and the context last.
    gv.freeLayout(context, graph);
    gv.close(graph);
  }
  gv.freeContext(context);
  return problem;
}

bool GraphvizLibraryOpens() {
  return GraphvizLibrary().ready;
}
#else
bool GraphvizLibraryOpens() {
  return false;
}
#endif

// Runs the dot program with the text on its standard input; answers the problem, or "missing"
// when there is no such program.
std::string DrawWithProgram(const std::string& dotText, const std::string& fileName,
                            GraphFileFormat format, bool& missing) {
  missing = false;
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return "Could not run dot: " + std::string(std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child reads the graph from the pipe as its standard input. It must also drop its copy of
  // the write end, or it would never see the end of the input.
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], STDIN_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
  const std::string type = std::string("-T") + RendererName(format);
  // No shell is involved: the file name travels as one argument, so spaces in it need no quoting.
  // The strings in words own the memory that argv points to and must outlive the spawn call.
  std::vector<std::string> words = {kDotProgram, type, "-o", fileName};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, kDotProgram, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[0]);
  // posix_spawnp returns the error number itself, so errno is not consulted here.
  if (spawned != 0) {
    ::close(pipeEnds[1]);
    missing = spawned == ENOENT;
    return "Could not run dot: " + std::string(std::strerror(spawned));
  }
  std::size_t written = 0;
  // A pipe may take only part of the text at a time, so each write goes on from where the last one
  // ended, and a call interrupted by a signal is repeated.
  while (written < dotText.size()) {
    const ssize_t n = ::write(pipeEnds[1], dotText.data() + written, dotText.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::close(pipeEnds[1]);
  // The write end is closed before the wait, because dot reads until the input ends; with it still
  // open, both processes would wait for each other.
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // An end by signal counts as a failure just like an exit status other than 0.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "dot could not draw " + fileName;
  }
  return {};
}

// Searches the folders of PATH in order, taking an empty entry as the current folder.
// "/usr/bin::/bin" tries /usr/bin, "." and /bin. The loop also runs with start equal to the size,
// so that a colon at the end still yields its empty entry.
bool ProgramOnPath(const char* name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string folders = path;
  std::size_t start = 0;
  while (start <= folders.size()) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::string folder = end > start ? folders.substr(start, end - start) : ".";
    if (::access((folder + "/" + name).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::optional<GraphFileFormat> GraphFileFormatOf(const std::string& fileName) {
  const std::string name = Lowered(fileName);
  if (EndsWith(name, ".dot")) return GraphFileFormat::Dot;
  if (EndsWith(name, ".svg")) return GraphFileFormat::Svg;
  if (EndsWith(name, ".png")) return GraphFileFormat::Png;
  return std::nullopt;
}

bool GraphDrawingAvailable() {
  // When the program is found, the library is not opened at all.
  return ProgramOnPath(kDotProgram) || GraphvizLibraryOpens();
}

std::string WriteTextFile(const std::string& text, const std::string& fileName) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(fileName.c_str(), "wb"));
  if (!file) return FileProblem(fileName, errno);
  // Flushing here brings out errors that a buffered write has not yet met.
  if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() ||
      std::fflush(file.get()) != 0) {
    return FileProblem(fileName, errno);
  }
  // release() gives up ownership before closing, so the file is closed once and the result of
  // fclose, which can still report a failed write, is seen.
  if (std::fclose(file.release()) != 0) return FileProblem(fileName, errno);
  return {};
}

// The dot program comes first: it runs apart, so that the library's plugins, fonts and caches
// stay out of KOLT; the library draws where no dot program is installed.
std::string WriteGraphFile(const std::string& dotText, const std::string& fileName,
                           GraphFileFormat format) {
  if (format == GraphFileFormat::Dot) return WriteTextFile(dotText, fileName);
  bool missing = false;
  const std::string problem = DrawWithProgram(dotText, fileName, format, missing);
  // Only a missing program leads on to the library; a dot that ran and failed has its problem
  // reported as it is.
  if (!missing) return problem;
  if (!GraphvizLibraryOpens()) {
    return "Cannot draw " + fileName +
           ": Graphviz is not installed (neither its dot program nor its library); a file ending "
           "in .dot takes the graph as text";
  }
#if KOLT_HAVE_GRAPHVIZ
  // Opened only after the library is known to load, so that a failed load neither creates nor
  // empties the file.
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(fileName.c_str(), "wb"));
  if (!file) return FileProblem(fileName, errno);
  const std::string drawn = DrawWithLibrary(dotText, file.get(), format);
  if (!drawn.empty()) return drawn + " into " + fileName;
  if (std::fclose(file.release()) != 0) return FileProblem(fileName, errno);
#endif
  return {};
}

}  // namespace kolt
