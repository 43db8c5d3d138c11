"""A printer folder served by the SNMP test agent while uishot draws it."""
import contextlib
import os
import shutil
import subprocess
import sys


@contextlib.contextmanager
def agent_serving(agent, table, printer, copy):
    """Copies the printer folder PRINTER to COPY and runs the agent serving
    TABLE while the block runs (it writes its port into COPY/port.txt).
    Yields None once the agent is ready, else the finding that it did not
    start."""
    shutil.copytree(printer, copy)
    proc = subprocess.Popen([sys.executable, agent, "--table", table, "--port-file", os.path.join(copy, "port.txt")],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        ready = proc.stdout.readline()
        yield None if ready.startswith("ready") else "the SNMP agent did not start: %r" % ready
    finally:
        proc.stdin.close()
        proc.wait(timeout=30)
