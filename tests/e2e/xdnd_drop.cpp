// Drops a text/uri-list on an X window the way a file manager does, over the XDND protocol
// (version 5): enter, position, the target's status, drop, the selection request for the list,
// the target's finish. The end-to-end tests use it to drop recordings on the program's window.
//
//   e2e_xdnd_drop WINDOW X Y URI...
//
// WINDOW is the toplevel's X id (decimal or 0x hex), X and Y a point inside it. Prints
// "accepted" or "refused" (the target's status); exit status 0 once the target has finished,
// 1 on a usage or protocol failure, 3 when the target refused the drop.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <sys/select.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Atoms {
  Atom aware, selection, enter, position, status, drop, finished, leave, copy, uri_list;
};

Atoms intern(Display* display) {
  auto atom = [&](const char* name) { return XInternAtom(display, name, False); };
  return {atom("XdndAware"),      atom("XdndSelection"), atom("XdndEnter"),    atom("XdndPosition"),
          atom("XdndStatus"),     atom("XdndDrop"),      atom("XdndFinished"), atom("XdndLeave"),
          atom("XdndActionCopy"), atom("text/uri-list")};
}

void send(Display* display, Window target, Atom type, long l0, long l1, long l2, long l3, long l4) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.display = display;
  event.xclient.window = target;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  event.xclient.data.l[0] = l0;
  event.xclient.data.l[1] = l1;
  event.xclient.data.l[2] = l2;
  event.xclient.data.l[3] = l3;
  event.xclient.data.l[4] = l4;
  XSendEvent(display, target, False, NoEventMask, &event);
  XFlush(display);
}

// The next event, or false after 10 seconds without one.
bool next_event(Display* display, XEvent& event) {
  for (int waited = 0; waited < 100; ++waited) {
    if (XPending(display) > 0) {
      XNextEvent(display, &event);
      return true;
    }
    const int fd = ConnectionNumber(display);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    timeval tick{0, 100'000};
    select(fd + 1, &readable, nullptr, nullptr, &tick);
  }
  return false;
}

int xdnd_version(Display* display, Window target, Atom aware) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, target, aware, 0, 1, False, AnyPropertyType, &type, &format, &count, &left,
                         &data) != Success ||
      data == nullptr || count == 0) {
    return -1;
  }
  const long version = *reinterpret_cast<long*>(data);
  XFree(data);
  return static_cast<int>(version);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: e2e_xdnd_drop WINDOW X Y URI...\n");
    return 1;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  const Window target = static_cast<Window>(std::strtoul(argv[1], nullptr, 0));
  const int x = std::atoi(argv[2]);
  const int y = std::atoi(argv[3]);
  std::string list;
  for (int i = 4; i < argc; ++i) list += std::string(argv[i]) + "\r\n";

  const Atoms atoms = intern(display);
  const int version = xdnd_version(display, target, atoms.aware);
  if (version < 0) {
    std::fprintf(stderr, "the window takes no drops (no XdndAware)\n");
    return 1;
  }
  const Window root = DefaultRootWindow(display);
  const Window source = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(display, atoms.selection, source, CurrentTime);
  int root_x = 0, root_y = 0;
  Window child = None;
  XTranslateCoordinates(display, target, root, x, y, &root_x, &root_y, &child);

  const long protocol = version < 5 ? version : 5;
  send(display, target, atoms.enter, static_cast<long>(source), protocol << 24,
       static_cast<long>(atoms.uri_list), 0, 0);
  send(display, target, atoms.position, static_cast<long>(source), 0, (root_x << 16) | root_y, CurrentTime,
       static_cast<long>(atoms.copy));

  bool dropped = false;
  XEvent event;
  while (next_event(display, event)) {
    if (event.type == ClientMessage && event.xclient.message_type == atoms.status && !dropped) {
      if ((event.xclient.data.l[1] & 1) == 0) {
        send(display, target, atoms.leave, static_cast<long>(source), 0, 0, 0, 0);
        std::puts("refused");
        return 3;
      }
      std::puts("accepted");
      send(display, target, atoms.drop, static_cast<long>(source), 0, CurrentTime, 0, 0);
      dropped = true;
    } else if (event.type == SelectionRequest) {
      const XSelectionRequestEvent& request = event.xselectionrequest;
      XEvent reply{};
      reply.xselection.type = SelectionNotify;
      reply.xselection.requestor = request.requestor;
      reply.xselection.selection = request.selection;
      reply.xselection.target = request.target;
      reply.xselection.time = request.time;
      reply.xselection.property = None;
      if (request.target == atoms.uri_list) {
        const Atom property = request.property != None ? request.property : request.target;
        XChangeProperty(display, request.requestor, property, atoms.uri_list, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
        reply.xselection.property = property;
      }
      XSendEvent(display, request.requestor, False, NoEventMask, &reply);
      XFlush(display);
    } else if (event.type == ClientMessage && event.xclient.message_type == atoms.finished) {
      return 0;
    }
  }
  std::fprintf(stderr, "the target did not answer\n");
  return 1;
}
