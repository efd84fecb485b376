#!/usr/bin/env python3
"""Starts a real slapd for a test program that cannot start one itself.

Usage: slapd_for_program.py WATCH_PID

Serves "o=a" (rootdn "cn=admin,o=a", password "secret", one entry o=a) on a
free loopback port from a temporary directory, prints "PORT <n>" and returns
at once; a watchdog stops slapd and removes the directory as soon as process
WATCH_PID has ended, or after 120 seconds.
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

CONF = """include /etc/ldap/schema/core.schema
include /etc/ldap/schema/cosine.schema
include /etc/ldap/schema/inetorgperson.schema
modulepath /usr/lib/ldap
moduleload back_mdb
pidfile {d}/slapd.pid
database mdb
maxsize 67108864
suffix "o=a"
rootdn "cn=admin,o=a"
rootpw secret
directory {d}
"""


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def main():
    watch = int(sys.argv[1])
    d = tempfile.mkdtemp(prefix="slapd-prog-")
    with open(os.path.join(d, "slapd.conf"), "w") as f:
        f.write(CONF.format(d=d))
    with open(os.path.join(d, "base.ldif"), "w") as f:
        f.write("dn: o=a\nobjectClass: organization\no: a\n")
    subprocess.run(["/usr/sbin/slapadd", "-q", "-f", os.path.join(d, "slapd.conf"), "-l",
                    os.path.join(d, "base.ldif")], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(5):
        port = free_port()
        proc = subprocess.Popen(["/usr/sbin/slapd", "-f", os.path.join(d, "slapd.conf"), "-h",
                                 "ldap://127.0.0.1:%d/" % port, "-d", "0"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        up = False
        while time.time() < deadline and proc.poll() is None:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
                up = True
                break
            except OSError:
                time.sleep(0.05)
        if up:
            break
        proc.kill()
        proc.wait()
    else:
        shutil.rmtree(d, ignore_errors=True)
        sys.exit(1)
    if os.fork() == 0:
        # Watchdog: outlives this script, ends with the watched program.
        os.setsid()
        devnull = os.open(os.devnull, os.O_RDWR)
        os.dup2(devnull, 1)
        os.dup2(devnull, 2)
        deadline = time.time() + 120
        while time.time() < deadline:
            try:
                os.kill(watch, 0)
            except OSError:
                break
            time.sleep(0.1)
        # slapd is this process's sibling now: signal it by pid and watch it go.
        os.kill(proc.pid, signal.SIGTERM)
        for _ in range(100):
            try:
                os.kill(proc.pid, 0)
            except OSError:
                break
            time.sleep(0.05)
        else:
            os.kill(proc.pid, signal.SIGKILL)
        shutil.rmtree(d, ignore_errors=True)
        os._exit(0)
    print("PORT %d" % port, flush=True)


if __name__ == "__main__":
    main()
