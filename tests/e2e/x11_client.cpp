/*
 * Implements the whole-program test helpers over XCB and POSIX. An X11Client holds one connection
 * and the first screen's root window. Each lookup lists the root's direct children and keeps those
 * that are viewable and whose title matches. RequestClose sends the client message a window
 * manager sends for its close button. StartProgram launches a program with a merged environment,
 * and WaitForExit reaps it, or kills it once its time is up.
 */
#include "x11_client.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <thread>

// The current process environment, copied by StartProgram.
extern char** environ;

namespace ombrix::testkit {

namespace {

// Interns an atom by name, creating it if needed; XCB_ATOM_NONE when no reply comes.
xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
  if (!reply) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

// Prefers _NET_WM_NAME (UTF-8) and falls back to WM_NAME; reads at most 1024 32-bit units, and an
// empty value moves on to the next property.
std::string Title(xcb_connection_t* c, xcb_window_t w) {
  for (xcb_atom_t property : {Atom(c, "_NET_WM_NAME"), xcb_atom_t(XCB_ATOM_WM_NAME)}) {
    auto cookie = xcb_get_property(c, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
    if (!reply) continue;
    std::string value(static_cast<const char*>(xcb_get_property_value(reply)),
                      static_cast<size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    if (!value.empty()) return value;
  }
  return {};
}

// Viewable means the window and all its ancestors are mapped.
bool IsViewable(xcb_connection_t* c, xcb_window_t w) {
  xcb_get_window_attributes_reply_t* attrs =
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
  if (!attrs) return false;
  const bool viewable = attrs->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(attrs);
  return viewable;
}

// Only the direct children of `parent`; an empty list when the query fails.
std::vector<xcb_window_t> Children(xcb_connection_t* c, xcb_window_t parent) {
  std::vector<xcb_window_t> out;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr);
  if (!tree) return out;
  const xcb_window_t* kids = xcb_query_tree_children(tree);
  out.assign(kids, kids + xcb_query_tree_children_length(tree));
  std::free(tree);
  return out;
}

}  // namespace

// xcb_connect returns a connection object even on failure, which still has to be disconnected;
// conn_ then stays null and every method returns early.
X11Client::X11Client() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return;
  }
  conn_ = c;
  root_ = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

X11Client::~X11Client() {
  if (conn_) xcb_disconnect(conn_);
}

std::vector<std::string> X11Client::VisibleTitles() {
  std::vector<std::string> titles;
  if (!conn_) return titles;
  for (xcb_window_t w : Children(conn_, root_))
    if (IsViewable(conn_, w)) titles.push_back(Title(conn_, w));
  return titles;
}

std::vector<unsigned> X11Client::WindowsTitled(const std::string& title) {
  std::vector<unsigned> windows;
  if (!conn_) return windows;
  for (xcb_window_t w : Children(conn_, root_))
    if (IsViewable(conn_, w) && Title(conn_, w) == title) windows.push_back(w);
  return windows;
}

// The do-while checks at least once, so a zero timeout still finds a window that is already shown.
std::optional<unsigned> X11Client::WaitForWindow(const std::string& title,
                                                 std::chrono::milliseconds timeout) {
  if (!conn_) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    for (xcb_window_t w : Children(conn_, root_))
      if (IsViewable(conn_, w) && Title(conn_, w) == title) return w;
    // Fine-grained so that the start-up benchmark measures programs, not this poll.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

// The walk stops at None, PointerRoot or the root; a failed tree query counts as not focused.
bool X11Client::HasKeyboardFocus(unsigned window) {
  if (!conn_) return false;
  xcb_get_input_focus_reply_t* focus =
      xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr);
  if (!focus) return false;
  xcb_window_t w = focus->focus;
  std::free(focus);
  // The focus may sit on a child of the top-level window: walk up to the root.
  while (w != XCB_NONE && w != XCB_INPUT_FOCUS_POINTER_ROOT && w != root_) {
    if (w == window) return true;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(conn_, xcb_query_tree(conn_, w), nullptr);
    if (!tree) return false;
    w = tree->parent;
    std::free(tree);
  }
  return false;
}

// Sends a WM_PROTOCOLS client message with WM_DELETE_WINDOW in its first data word; with no event
// mask it goes to the window's owner.
void X11Client::RequestClose(unsigned window) {
  if (!conn_) return;
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = window;
  ev.type = Atom(conn_, "WM_PROTOCOLS");
  ev.data.data32[0] = Atom(conn_, "WM_DELETE_WINDOW");
  ev.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(conn_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
  // XCB buffers requests, so the flush is what makes the message leave now.
  xcb_flush(conn_);
}

pid_t StartProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& extraEnv) {
  // An extra entry replaces the inherited one of the same name: the first of
  // two is the one a program reads.
  const auto overridden = [&](const std::string& entry) {
    // The name keeps its '=', so "DISPLAY=:0" gives "DISPLAY=", which matches a "DISPLAY=:1" extra
    // but not "DISPLAY2=x".
    const std::string name = entry.substr(0, entry.find('=') + 1);
    for (const std::string& extra : extraEnv)
      if (extra.compare(0, name.size(), name) == 0) return true;
    return false;
  };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (!overridden(*e)) env.emplace_back(*e);
  // Extras are appended after the kept inherited entries.
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  // argv[0] is the program path itself.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does no PATH search, so `program` must be a path; -1 on failure.
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
    return -1;
  return pid;
}

// Polls every 20 ms; a death by signal gives 128 plus the signal, for example 137 for SIGKILL.
std::optional<int> WaitForExit(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return std::nullopt;
}

}  // namespace ombrix::testkit
