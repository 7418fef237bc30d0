#!/usr/bin/env python3
"""Prints the include graph between the rooms (folders) of each program.

A room is a folder directly under agent/ or tray/. The rooms of a program stand in layers,
from the ground up (ROOMS below); a program's start-up wiring (app/) is its top floor.
An upward import is an #include from a room to a room above it; a circle is a set of rooms
that reach each other through their includes. Both should be none.

Usage: python3 scripts/include-graph.py [--files] [ROOT]
  --files   also list the include lines behind each upward import and circle
"""
import os
import re
import sys

# The rooms of each program, from the ground up. A room that is not listed is reported.
ROOMS = {
    "agent": ["core", "traylink", "receive", "relay", "jobmanager", "jobs", "schedule", "trayreports", "web", "command",
              "dispatch", "app"],
    "tray": ["shell", "server", "jobs", "download", "upload", "webpage", "app"],
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def room_of(path):
    parts = path.split("/")
    return (parts[0], parts[1]) if len(parts) >= 3 else None


def edges_of(root):
    edges = {}
    for program in ROOMS:
        for folder, _, names in os.walk(os.path.join(root, program)):
            for name in sorted(names):
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.relpath(os.path.join(folder, name), root)
                source = room_of(path)
                if source is None:
                    continue
                with open(os.path.join(root, path), errors="replace") as text:
                    for line in text:
                        match = INCLUDE.match(line)
                        target = room_of(match.group(1)) if match else None
                        if target is None or target == source or target[0] != program:
                            continue
                        edges.setdefault((source[1], target[1], program), []).append(path + " -> " + match.group(1))
    return edges


def circles(rooms, edges):
    # Strongly connected components of more than one room (Tarjan, iterative enough here).
    graph = {room: set() for room in rooms}
    for (a, b) in edges:
        graph.setdefault(a, set()).add(b)
        graph.setdefault(b, set())
    index, low, stack, on, found = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on.add(v)
        for w in sorted(graph[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            part = []
            while True:
                w = stack.pop()
                on.discard(w)
                part.append(w)
                if w == v:
                    break
            if len(part) > 1:
                found.append(sorted(part))

    for v in sorted(graph):
        if v not in index:
            visit(v)
    return found


def main():
    args = [a for a in sys.argv[1:] if a != "--files"]
    files = "--files" in sys.argv[1:]
    root = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    edges = edges_of(root)
    for program, rooms in ROOMS.items():
        mine = {(a, b): lines for (a, b, p), lines in edges.items() if p == program}
        unknown = sorted({r for pair in mine for r in pair if r not in rooms})
        if unknown:
            print(program + ": rooms not in the layer list: " + ", ".join(unknown))
        upward = sorted(pair for pair in mine if pair[0] in rooms and pair[1] in rooms
                        and rooms.index(pair[0]) < rooms.index(pair[1]))
        pairs = sorted(pair for pair in mine if pair[0] < pair[1] and (pair[1], pair[0]) in mine)
        found = circles(rooms, mine)
        print("%s: %d upward imports, %d circles (%d pairs of rooms that include each other)"
              % (program, len(upward), len(found), len(pairs)))
        for a, b in upward:
            print("  up     %s -> %s (%d lines)" % (a, b, len(mine[(a, b)])))
            if files:
                for line in mine[(a, b)]:
                    print("           " + line)
        for part in found:
            print("  circle " + " <-> ".join(part))
        for a, b in pairs:
            print("  pair   %s <-> %s" % (a, b))
            if files:
                for line in mine[(a, b)] + mine[(b, a)]:
                    print("           " + line)


if __name__ == "__main__":
    main()
