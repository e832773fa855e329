"""CPU of a process tree, from /proc: shared by the benchmarks that sample a
running program and everything it started."""
import os
import pathlib

TICKS = os.sysconf("SC_CLK_TCK")


def _stat(pid):
    """(name, parent pid, CPU ticks of the process and its reaped children), or None when it is gone."""
    try:
        text = pathlib.Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    fields = text[text.rindex(")") + 2:].split()
    # After the name: state ppid … utime(14) stime(15) cutime(16) cstime(17), counted from 1 with pid first.
    return text[text.index("(") + 1:text.rindex(")")], int(fields[1]), sum(int(value) for value in fields[11:15])


def tree_ticks(root):
    """{pid: (name, ticks)} of `root` and every process below it."""
    found = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit() and (stat := _stat(int(entry))):
            found[int(entry)] = stat
    members, queue = {}, [root]
    while queue:
        pid = queue.pop()
        if pid in found and pid not in members:
            members[pid] = (found[pid][0], found[pid][2])
            queue.extend(child for child, (_, parent, _) in found.items() if parent == pid)
    return members
