# The page's side of a tray job, without a process per request: the start post, then a state
# poll every POLL seconds until one shows an end state (or DEADLINE seconds passed); prints the
# time before the start post, the time that poll was answered and the end state.
# (The tray's server closes each connection after its answer: each post opens its own.)
#   python3 tray_page.py PORT KIND TRANSFER_ID PARAM_FILE POLL DEADLINE   (KIND 8 or 9)
import http.client, os, re, sys, time
port, kind, transfer_id, param_file = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
poll, limit = float(sys.argv[5]), float(sys.argv[6])
secret = os.environ["CORVANE_LOCAL_SECRET"]
boundary = "corvanebenchformboundary"
def form(fields):
    parts = ["--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n%s\r\n" % (boundary, k, v)
             for k, v in fields]
    return ("".join(parts) + "--%s--\r\n" % boundary).encode()
def post(fields):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    try:
        connection.request("POST", "/trayTransferCommand", form(fields),
                           {"Content-Type": "multipart/form-data; boundary=" + boundary,
                            "X-Corvane-Secret": secret})
        return connection.getresponse().read().decode("utf-8", "replace")
    finally:
        connection.close()
param = open(param_file, encoding="utf-8").read()
action = "downloadState" if kind == "9" else "uploadState"
end = re.compile(r'"webpageTransferState":([235])\b')
t0 = time.time()
post([("_action", "transferStart"), ("_transferType", kind), ("_transferId", transfer_id),
      ("_retryTransfer", "false"), ("_retryTransferCount", "0"), ("_param", param)])
state = "none"
deadline = t0 + limit
while time.time() < deadline:
    time.sleep(poll)
    found = end.search(post([("_action", action), ("_transferId", transfer_id)]))
    if found:
        state = {"2": "Complete", "3": "Cancel", "5": "Error"}[found.group(1)]
        break
print("%.6f %.6f %s" % (t0, time.time(), state))
