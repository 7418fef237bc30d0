#!/usr/bin/python3
"""A recording stand-in of the desktop notification server for tray tests.

Every Notify call is appended as one JSON line to the file named by NOTIFYD_LOG.
`dbus-send --session --dest=org.freedesktop.Notifications /org/freedesktop/Notifications
org.corvane.TestNotifications.Click uint32:ID string:ACTION` clicks notification ID.
"""
import json
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
IFACE = "org.freedesktop.Notifications"
TEST_IFACE = "org.corvane.TestNotifications"


class Notifications(dbus.service.Object):
    def __init__(self, bus, log_path):
        super().__init__(bus, PATH)
        self.log_path = log_path
        self.next_id = 1

    @dbus.service.method(IFACE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body"]

    @dbus.service.method(IFACE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("notifyd-test", "corvane", "1.0", "1.2")

    @dbus.service.method(IFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, timeout):
        nid = int(replaces_id) or self.next_id
        if not replaces_id:
            self.next_id += 1
        record = {"id": nid, "app": str(app_name), "summary": str(summary), "body": str(body),
                  "actions": [str(a) for a in actions], "timeout": int(timeout)}
        with open(self.log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps(record, ensure_ascii=False) + "\n")
        return dbus.UInt32(nid)

    @dbus.service.method(IFACE, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        self.NotificationClosed(nid, 3)

    @dbus.service.signal(IFACE, signature="us")
    def ActionInvoked(self, nid, action):
        pass

    @dbus.service.signal(IFACE, signature="uu")
    def NotificationClosed(self, nid, reason):
        pass

    @dbus.service.method(TEST_IFACE, in_signature="us", out_signature="")
    def Click(self, nid, action):
        self.ActionInvoked(nid, action)
        self.NotificationClosed(nid, 2)


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)
    service = Notifications(bus, os.environ.get("NOTIFYD_LOG", "/dev/null"))
    ready = os.environ.get("NOTIFYD_READY")
    if ready:
        with open(ready, "w") as marker:
            marker.write("ready\n")
    GLib.MainLoop().run()
    del name, service


if __name__ == "__main__":
    sys.exit(main())
