"""A Wayland socket in front of a Stack's compositor that hides some of its
globals from the clients that connect through it: a desktop without, say,
the data-control protocol, for one program, on the same KWin.

    hiding = RegistryFilter(stack, "wayland-zivq-filtered", {"zwlr_data_control_manager_v1"})
    environment["WAYLAND_DISPLAY"] = hiding.name
    ...
    hiding.stop()

Every byte and file descriptor passes through unchanged, except the
wl_registry.global events that announce a hidden interface. The compositor
sees this process as the client: KWin gives the client's windows its pid."""

import os
import socket
import struct
import threading

from stack import SOCKET

HEADER = struct.Struct("=II")  # object id; message size << 16 | opcode
DISPLAY_ID = 1
GET_REGISTRY = 1  # wl_display request: new_id of a wl_registry
GLOBAL = 0  # wl_registry event: uint name, string interface, uint version
MAX_FDS = 28  # libwayland sends at most 28 descriptors at once


def messages(buffer):
    """The complete messages at the start of `buffer`, as (object, opcode,
    bytes), and what is left after them."""
    found = []
    while len(buffer) >= HEADER.size:
        object_id, size_opcode = HEADER.unpack_from(buffer)
        size = size_opcode >> 16
        if size < HEADER.size or len(buffer) < size:
            break
        found.append((object_id, size_opcode & 0xFFFF, buffer[:size]))
        buffer = buffer[size:]
    return found, buffer


def announced_interface(message):
    """The interface name a wl_registry.global event announces."""
    length = struct.unpack_from("=I", message, HEADER.size + 4)[0]
    start = HEADER.size + 8
    return message[start:start + length - 1].decode("utf-8", "replace")


class RegistryFilter:
    def __init__(self, stack, name, hidden):
        self.name = name
        self.compositor = str(stack.runtime / SOCKET)
        self.hidden = set(hidden)
        self.path = stack.runtime / name
        self.sockets = []
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(str(self.path))
        self.listener.listen()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:  # stopped
                return
            compositor = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            compositor.connect(self.compositor)
            self.sockets += [client, compositor]
            registries = set()
            threading.Thread(target=self._pump, args=(client, compositor, self._requests(registries)),
                             daemon=True).start()
            threading.Thread(target=self._pump, args=(compositor, client, self._events(registries)),
                             daemon=True).start()

    def _requests(self, registries):
        def keep(object_id, opcode, message):
            if object_id == DISPLAY_ID and opcode == GET_REGISTRY:
                registries.add(struct.unpack_from("=I", message, HEADER.size)[0])
            return True
        return keep

    def _events(self, registries):
        def keep(object_id, opcode, message):
            return not (object_id in registries and opcode == GLOBAL
                        and announced_interface(message) in self.hidden)
        return keep

    @staticmethod
    def _pump(source, destination, keep):
        """Passes the messages that `keep` keeps from `source` to
        `destination`, with every file descriptor, until either end closes."""
        buffer, descriptors = b"", []
        try:
            while True:
                data, received, _, _ = socket.recv_fds(source, 65536, MAX_FDS)
                if not data:
                    break
                descriptors += received
                found, buffer = messages(buffer + data)
                kept = b"".join(message for object_id, opcode, message in found if keep(object_id, opcode, message))
                if kept:
                    # A descriptor may go ahead of its message, never after it.
                    socket.send_fds(destination, [kept], descriptors[:MAX_FDS])
                    for descriptor in descriptors[:MAX_FDS]:
                        os.close(descriptor)
                    descriptors = descriptors[MAX_FDS:]
        except OSError:
            pass
        finally:
            for descriptor in descriptors:
                os.close(descriptor)
            for end in (source, destination):
                try:
                    end.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def stop(self):
        self.listener.close()
        for end in self.sockets:
            end.close()
        try:
            self.path.unlink()
        except FileNotFoundError:
            pass
