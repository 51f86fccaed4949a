#!/usr/bin/env python3
# Writes the sipp scenarios of the subscription tests (run from this folder;
# the generated files are kept in the tree so the tests need no generator).

HEAD = '<?xml version="1.0" encoding="ISO-8859-1" ?>\n'


def answer(status, expires=None, extra=""):
    lines = [f"SIP/2.0 {status}", "[last_Via:]", "[last_From:]", "[last_To:];tag=[pid]srv", "[last_Call-ID:]",
             "[last_CSeq:]", "Contact: <sip:srv@[local_ip]:[local_port];transport=[transport]>"]
    if expires is not None:
        lines.append(f"Expires: {expires}")
    if extra:
        lines.append(extra)
    lines.append("Content-Length: 0")
    return send("\n".join(lines) + "\n")


def send(text):
    return f"  <send>\n    <![CDATA[\n{text}\n    ]]>\n  </send>\n"


def notify(cseq, event, state, body=None, ctype="application/pidf+xml"):
    lines = ["NOTIFY [$contact] SIP/2.0",
             "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]",
             "From: <sip:srv@[local_ip]:[local_port]>;tag=[pid]srv",
             "To: [$from]",
             "Call-ID: [call_id]",
             f"CSeq: {cseq} NOTIFY",
             "Contact: <sip:srv@[local_ip]:[local_port];transport=[transport]>",
             "Max-Forwards: 70",
             f"Event: {event}",
             f"Subscription-State: {state}"]
    if body is None:
        lines.append("Content-Length: 0\n")
    else:
        lines += [f"Content-Type: {ctype}", "Content-Length: [len]", "", body]
    return send("\n".join(lines))


def recv_response(status):
    return f'  <recv response="{status}" />\n'


def recv_subscribe(checks=(), capture=True, extra_attrs=""):
    acts = []
    if capture:
        acts.append('<ereg regexp="sip:[^&gt;]*" search_in="hdr" header="Contact:" assign_to="contact" />')
        acts.append('<ereg regexp=".*" search_in="hdr" header="From:" assign_to="from" />')
    for i, (where, regexp, inverse) in enumerate(checks):
        header = ""
        if where.endswith(":"):
            header = f' header="{where}"'
            where = "hdr"
        inv = ' check_it_inverse="true"' if inverse else ' check_it="true"'
        regexp = regexp.replace('"', "&quot;")
        acts.append(f'<ereg regexp="{regexp}" search_in="{where}"{header}{inv} assign_to="c{i}" />')
    body = "\n".join("      " + a for a in acts)
    return f'  <recv request="SUBSCRIBE"{extra_attrs}>\n    <action>\n{body}\n    </action>\n  </recv>\n'


def unsubscribe_confirmed(event, cseq, var):
    # The subscriber's un-SUBSCRIBE (Expires 0), answered and confirmed with a
    # terminating NOTIFY.
    return [
        '  <recv request="SUBSCRIBE" timeout="20000">\n    <action>\n'
        f'      <ereg regexp="^ *0[^0-9]*$" search_in="hdr" header="Expires:" check_it="true" assign_to="{var}" />\n'
        '    </action>\n  </recv>\n',
        answer("200 OK", 0, f"X-Seen: [${var}]"),
        notify(cseq, event, "terminated;reason=timeout"),
        recv_response(200),
    ]


def seen(n):
    # Every checked variable is used once more, or sipp refuses the scenario.
    return "X-Seen: " + " ".join(f"[$c{i}]" for i in range(n)) if n else ""


def pidf(tuples, entity="sip:srv@127.0.0.1"):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            f'<presence xmlns="urn:ietf:params:xml:ns:pidf" entity="{entity}">\n' + "".join(tuples) + "</presence>")


def tuple_(tid, dn, action, basic="open", away=None, extra=""):
    a = f' away="{away}"' if away is not None else ""
    return (f'<tuple id="{tid}" dn="{dn}" type="extn" action="{action}" other-dn=""{a}{extra}>'
            f'<status><basic>{basic}</basic></status><contact>sip:{dn}@pbx</contact>'
            f'<note>Name {dn}</note><timestamp>1700000{dn}</timestamp></tuple>\n')


def scenario(name, parts):
    return HEAD + f'<scenario name="{name}">\n' + "".join(parts) + "</scenario>\n"


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


# Presence server: three tuples, one, none; the library's refreshes; the
# unsubscribe. The test subscribes with Expires 4 and unsubscribes after 6 s.
sub_checks = [("msg", "^SUBSCRIBE sip:%23any-dn%23@127\\.0\\.0\\.1:[0-9]+ SIP/2\\.0", False),
              ("Event:", "^ *presence", False),
              ("Expires:", "^ *4[^0-9]*$", False),
              ("Accept:", "application/pidf\\+xml", False)]
write("presence_server.xml", scenario("presence server with refresh", [
    recv_subscribe(sub_checks),
    answer("200 OK", 4, seen(len(sub_checks))),
    notify(1, "presence", "active;expires=4", pidf([
        tuple_("Dn201", "201", "idle", away="3", extra=' call="" po="7"'),
        tuple_("Dn202", "202", "busy", basic="closed"),
        tuple_("Cn5", "203", "talking", away="-1")])),
    recv_response(200),
    notify(2, "presence", "active;expires=4", pidf([tuple_("Dn204", "204", "idle")])),
    recv_response(200),
    notify(3, "presence", "active;expires=4", pidf([])),
    recv_response(200),
    # At least one refresh in the dialog before the unsubscribe.
    '  <recv request="SUBSCRIBE" timeout="10000">\n    <action>\n'
    '      <ereg regexp="^ *[1-9]" search_in="hdr" header="Expires:" check_it="true" assign_to="r" />\n'
    '      <ereg regexp="tag=" search_in="hdr" header="To:" check_it="true" assign_to="t" />\n'
    '    </action>\n  </recv>\n',
    answer("200 OK", 4, "X-Seen: [$r] [$t]"),
    '  <label id="more" />\n',
    '  <recv request="SUBSCRIBE" timeout="10000">\n    <action>\n'
    '      <ereg regexp="^ *0[^0-9]*$" search_in="hdr" header="Expires:" assign_to="unsub" />\n'
    '    </action>\n  </recv>\n',
    '  <nop hide="true" test="unsub" next="done" />\n',
    answer("200 OK", 4),
    '  <nop hide="true" next="more" />\n',
    '  <label id="done" />\n',
    answer("200 OK", 0),
    notify(4, "presence", "terminated;reason=timeout"),
    recv_response(200),
]))

# A subscription of 60 s is refreshed ten seconds before it ends: nothing
# comes for 48 s (a SUBSCRIBE then would end the scenario as unexpected), the
# refresh in the 4 s after; then the test unsubscribes.
write("presence_refresh_60.xml", scenario("presence refreshed ten seconds before it expires", [
    recv_subscribe([("Expires:", "^ *60[^0-9]*$", False)]),
    answer("200 OK", 60, seen(1)),
    notify(1, "presence", "active;expires=60", pidf([tuple_("Dn201", "201", "idle")])),
    recv_response(200),
    '  <pause milliseconds="48000" />\n',
    '  <recv request="SUBSCRIBE" timeout="4000">\n    <action>\n'
    '      <ereg regexp="^ *60[^0-9]*$" search_in="hdr" header="Expires:" check_it="true" assign_to="r" />\n'
    '      <ereg regexp="tag=" search_in="hdr" header="To:" check_it="true" assign_to="t" />\n'
    '    </action>\n  </recv>\n',
    answer("200 OK", 60, "X-Seen: [$r] [$t]"),
] + unsubscribe_confirmed("presence", 2, "u")))

# TCP: the request URI and the Contact carry the transport.
tcp_checks = [("msg", "^SUBSCRIBE sip:%23any-dn%23@127\\.0\\.0\\.1:[0-9]+;transport=TCP SIP/2\\.0", False),
              ("Contact:", "transport=[Tt][Cc][Pp]", False)]
write("presence_tcp.xml", scenario("presence over TCP", [
    recv_subscribe(tcp_checks),
    answer("200 OK", 120, seen(len(tcp_checks))),
    notify(1, "presence", "active;expires=120", pidf([tuple_("Dn201", "201", "idle")])),
    recv_response(200),
    notify(2, "presence", "terminated;reason=noresource"),
    recv_response(200),
]))

# Retry after the server's time, then a document that does not read (the
# library answers it 200; nothing is reported), then one that does, then the
# end of the subscription by the server.
write("presence_retry.xml", scenario("presence retry and refused document", [
    recv_subscribe(),
    answer("503 Service Unavailable", None, "Retry-After: 1"),
    recv_subscribe(extra_attrs=' timeout="10000"'),
    answer("200 OK", 120),
    notify(1, "presence", "active;expires=120", pidf([]) + "<tuple"),
    recv_response(200),
    notify(2, "presence", "active;expires=120", pidf([tuple_("Dn201", "201", "idle")])),
    recv_response(200),
    notify(3, "presence", "terminated;reason=noresource"),
    recv_response(200),
]))

# Message waiting, run for two subscriptions in a row (-m 2).
mwi_checks = [("msg", "^SUBSCRIBE sip:100@127\\.0\\.0\\.1:[0-9]+ SIP/2\\.0", False),
              ("Event:", "^ *message-summary", False)]
write("mwi_server.xml", scenario("message summary server", [
    recv_subscribe(mwi_checks),
    answer("200 OK", 120, seen(len(mwi_checks))),
    notify(1, "message-summary", "active;expires=120",
           "Messages-Waiting: yes\r\nMessage-Account: sip:100@pbx\r\nVoice-Message: 2/8 (0/0)\r\n",
           "application/simple-message-summary"),
    recv_response(200),
    notify(2, "message-summary", "active;expires=120", "Messages-Waiting: no\r\nFax-Message: 1/0\r\n",
           "application/simple-message-summary"),
    recv_response(200),
    notify(3, "message-summary", "active;expires=120", "Voice-Message: lots\r\n",
           "application/simple-message-summary"),
    recv_response(200),
    notify(4, "message-summary", "terminated;reason=noresource"),
    recv_response(200),
]))


def tunnel_state(basic, contact, note):
    c = f"<contact>{contact}</contact>" if contact else ""
    return pidf([f'<tuple id="t1"><status><basic>{basic}</basic></status>{c}<note>{note}</note></tuple>\n'],
                "sip:TevraTunnel@127.0.0.1")


# The tunnel service: digest with its realm, the command checked, states.
tunnel_checks = [("msg", "^SUBSCRIBE sip:TevraTunnel@127\\.0\\.0\\.1:[0-9]+ SIP/2\\.0", False),
                 ("To:", "^ *\"?Local\"? *&lt;sip:TevraTunnel@127\\.0\\.0\\.1:[0-9]+&gt;", False),
                 ("Event:", "^ *tunnel-info", False),
                 ("Expires:", "^ *60[^0-9]*$", False),
                 ("Content-Type:", "application/pidf\\+xml", False),
                 ("body", "entity=\"sip:TevraTunnel@127\\.0\\.0\\.1:[0-9]+\"", False),
                 ("body", "&lt;tuple id=\"[0-9a-f]{12}\"&gt;", False),
                 ("body", "&lt;basic&gt;open&lt;/basic&gt;", False),
                 ("body", "&lt;contact&gt;sip:ServerBridge@10\\.1\\.2\\.3:5090&lt;/contact&gt;", False),
                 ("body", "&lt;note&gt;connect&lt;/note&gt;", False),
                 ("msg", "secret", True)]
write("tunnel_service.xml", scenario("tunnel service with digest", [
    recv_subscribe(tunnel_checks),
    answer("401 Unauthorized", None,
           seen(len(tunnel_checks)) + '\nWWW-Authenticate: Digest realm="TevraTunnel", nonce="5b1e77", algorithm=MD5'),
    '  <recv request="SUBSCRIBE">\n    <action>\n'
    '      <verifyauth assign_to="authvalid" username="Local" password="local-secret" />\n'
    '    </action>\n  </recv>\n',
    '  <nop hide="true" test="authvalid" next="good" />\n',
    answer("403 Bad credentials"),
    '  <nop hide="true" next="end" />\n',
    '  <label id="good" />\n',
    answer("200 OK", 60),
    notify(1, "tunnel-info", "active;expires=60", tunnel_state("closed", "sip:x@10.1.2.3:5090", "disconnected")),
    recv_response(200),
    notify(2, "tunnel-info", "active;expires=60", tunnel_state("open", "sip:10.9.9.9", "already connected")),
    recv_response(200),
    notify(3, "tunnel-info", "active;expires=60", "<presence"),
    recv_response(200),
    notify(4, "tunnel-info", "terminated;reason=timeout"),
    recv_response(200),
    '  <label id="end" />\n',
]))

# 408, then the retry of the same subscription.
write("tunnel_408.xml", scenario("tunnel service timing out once", [
    recv_subscribe(),
    answer("408 Request Timeout"),
    recv_subscribe(extra_attrs=' timeout="10000"'),
    answer("200 OK", 60),
    notify(1, "tunnel-info", "active;expires=60", tunnel_state("open", "sip:x@10.1.2.3:5090", "status updated")),
    recv_response(200),
    notify(2, "tunnel-info", "terminated;reason=timeout"),
    recv_response(200),
]))

# One subscription per call: a state, then the subscriber's own end
# (Expires 0) confirmed with a terminating NOTIFY. For request sequences.
write("tunnel_each_request.xml", scenario("tunnel service, one subscription per request", [
    recv_subscribe(),
    answer("200 OK", 60),
    notify(1, "tunnel-info", "active;expires=60", tunnel_state("open", "sip:x@10.1.2.3:5090", "status updated")),
    recv_response(200),
] + unsubscribe_confirmed("tunnel-info", 2, "z")))
