#!/usr/bin/env python3
# Writes the sipp scenarios of the call tests (run from this folder; the
# generated files are kept in the tree so the tests need no generator).
HDR = """[last_Via:]
[last_From:]
[last_To:]{tag}
[last_Call-ID:]
[last_CSeq:]
Contact: <sip:callee@[local_ip]:[local_port]>"""


def sdp(direction="sendrecv", port=40000):
    return f"""Content-Type: application/sdp
Content-Length: [len]

v=0
o=- 1 [cseq] IN IP4 [local_ip]
s=-
c=IN IP4 [local_ip]
t=0 0
m=audio {port} RTP/AVP 0 101
a=rtpmap:0 PCMU/8000
a=rtpmap:101 telephone-event/8000
a=fmtp:101 0-15
a={direction}
"""


def send(text, retrans=False):
    r = ' retrans="500"' if retrans else ''
    return f"  <send{r}>\n    <![CDATA[\n{text}\n    ]]>\n  </send>\n"


def resp(code, phrase, tag=False, body=None, extra=""):
    t = f"SIP/2.0 {code} {phrase}\n" + HDR.format(tag=";tag=[pid]callee" if tag else "") + "\n"
    if extra:
        t += extra + "\n"
    t += body if body else "Content-Length: 0\n"
    return send(t, retrans=(code == 200 and body is not None))


def recv(req, checks=(), captures=False):
    acts = ""
    if captures:
        acts += '      <ereg regexp="sip:[^>;]*" search_in="hdr" header="Contact:" assign_to="peer_contact" />\n'
        acts += '      <ereg regexp=".*" search_in="hdr" header="From:" assign_to="peer_from" />\n'
    for re, var in checks:
        re = re.replace("<", "&lt;")
        acts += f'      <ereg regexp="{re}" search_in="msg" check_it="true" assign_to="{var}" />\n'
    if not acts:
        return f'  <recv request="{req}" />\n'
    return f'  <recv request="{req}">\n    <action>\n{acts}    </action>\n  </recv>\n'


def recv_resp(code, optional=False):
    o = ' optional="true"' if optional else ''
    return f'  <recv response="{code}"{o} />\n'


def pause(ms):
    return f'  <pause milliseconds="{ms}" />\n'


# A request the callee sends in the dialog our INVITE made.
def callee_request(method, cseq, extra="", body=None, tag="callee"):
    t = f"""{method} [$peer_contact] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:callee@[local_ip]:[local_port]>;tag=[pid]{tag}
To: [$peer_from]
Call-ID: [call_id]
CSeq: {cseq} {method}
Contact: <sip:callee@[local_ip]:[local_port]>
Max-Forwards: 70
"""
    if extra:
        t += extra + "\n"
    t += body if body else "Content-Length: 0\n"
    return send(t)


# A request the caller (sipp calling us) sends in its dialog.
def caller_request(method, cseq, extra="", body=None):
    t = f"""{method} [next_url] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: "Caller" <sip:caller@[local_ip]:[local_port]>;tag=[pid]uac[call_number]
[last_To:]
Call-ID: [call_id]
CSeq: {cseq} {method}
Contact: <sip:caller@[local_ip]:[local_port]>
Max-Forwards: 70
"""
    if extra:
        t += extra + "\n"
    t += body if body else "Content-Length: 0\n"
    return send(t)


def ack(cseq, body=None):
    return caller_request("ACK", cseq, body=body)


def scenario(name, comment, body):
    with open(name, "w") as f:
        f.write(f'<?xml version="1.0" encoding="ISO-8859-1" ?>\n<!-- {comment} -->\n'
                f'<scenario name="{name[:-4]}">\n{body}</scenario>\n')


def answered(captures=False):
    return (recv("INVITE", [("o=tevraVCE [0-9]+ [0-9]+ IN IP4 [0-9.]+", "offer"), ("a=sendrecv", "dir")], captures)
            + resp(100, "Trying") + resp(180, "Ringing", tag=True)
            + resp(200, "OK", tag=True, body=sdp(), extra="X-Seen: [$offer] [$dir]") + recv("ACK"))


def reoffer(check, code, answer_dir=None, var="re"):
    r = recv("INVITE", [(check, var)])
    if code == 200:
        r += resp(200, "OK", body=sdp(answer_dir), extra=f"X-Seen: [${var}]")
    else:
        r += resp(code, "Not Acceptable Here", extra=f"X-Seen: [${var}]")
    return r + recv("ACK")


bye_in = recv("BYE") + resp(200, "OK")

scenario("out_answer_hangup.xml", "Callee: rings, answers, takes our BYE.", answered() + bye_in)

scenario("out_reject_486.xml", "Callee: busy, with two Warnings.",
         recv("INVITE") + resp(100, "Trying")
         + resp(486, "Busy Here", tag=True, extra='Warning: 399 pbx "Line is busy"\nWarning: 399 pbx "Second"')
         + recv("ACK"))

# The 487 answers the INVITE, whose CSeq the CANCEL does not carry.
invite_cseq = ('  <recv request="INVITE">\n    <action>\n'
               '      <ereg regexp="[0-9]+" search_in="hdr" header="CSeq:" assign_to="inv_cseq" />\n'
               '    </action>\n  </recv>\n')
terminated = send("SIP/2.0 487 Request Terminated\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]callee\n"
                  "[last_Call-ID:]\nCSeq: [$inv_cseq] INVITE\nContent-Length: 0\n")

scenario("out_cancel_after_100.xml", "Callee: only 100 Trying, then our CANCEL.",
         invite_cseq + resp(100, "Trying") + recv("CANCEL") + resp(200, "OK") + terminated + recv("ACK"))

scenario("out_cancel_after_180.xml", "Callee: rings, then our CANCEL.",
         invite_cseq + resp(100, "Trying") + resp(180, "Ringing", tag=True) + recv("CANCEL") + resp(200, "OK")
         + terminated + recv("ACK"))


def fork_resp(code, phrase, tag, body=None):
    t = (f"SIP/2.0 {code} {phrase}\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]{tag}\n[last_Call-ID:]\n"
         f"[last_CSeq:]\nContact: <sip:callee@[local_ip]:[local_port]>\n")
    t += body if body else "Content-Length: 0\n"
    return send(t, retrans=body is not None)


scenario("out_forked.xml", "Forked callee: two early dialogs, the second answers and later hangs up.",
         recv("INVITE", captures=True) + resp(100, "Trying") + fork_resp(180, "Ringing", "forkA")
         + fork_resp(180, "Ringing", "forkB") + fork_resp(200, "OK", "forkB", sdp()) + recv("ACK") + pause(300)
         + callee_request("BYE", 1, tag="forkB") + recv_resp(200))

scenario("out_hold_unhold.xml", "Callee answering our re-offers: refused, recvonly, sendrecv, inactive, recvonly, refused.",
         answered()
         + reoffer("a=sendonly", 488, var="h1")
         + reoffer("a=sendonly", 200, "recvonly", var="h2")
         + reoffer("a=sendrecv", 200, "sendrecv", var="u1")
         + reoffer("a=sendonly", 200, "inactive", var="h3")
         + reoffer("a=sendrecv", 200, "recvonly", var="u2")
         + reoffer("a=sendrecv", 488, var="u3")
         + bye_in)

scenario("out_info.xml", "Callee: the first DTMF INFO answered 481, the next 200; a recording notice; its own DTMF INFO.",
         answered(captures=True)
         + recv("INFO", [("Signal=1[^0-9]+Duration=100", "d1")]) + resp(481, "Call Does Not Exist", extra="X-Seen: [$d1]")
         + recv("INFO", [("Signal=2[^0-9]+Duration=5000", "d2")]) + resp(200, "OK", extra="X-Seen: [$d2]")
         + recv("INFO", [("Record: on", "rec"), ("Content-Length: 0", "nobody")])
         + resp(200, "OK", extra="X-Seen: [$rec] [$nobody]")
         + callee_request("INFO", 1, body="Content-Type: application/dtmf-relay\nContent-Length: [len]\n\nSignal=12\nDuration=160\n")
         + recv_resp(200)
         + bye_in)


def refer_notify(cseq, state, frag):
    body = f"Content-Type: message/sipfrag\nContent-Length: [len]\n\n{frag}\n"
    return callee_request("NOTIFY", cseq, extra=f"Event: refer\nSubscription-State: {state}", body=body) + recv_resp(200)


scenario("out_refer_200.xml", "Transfer target reached: NOTIFY 100 then 200; we hang up.",
         answered(captures=True)
         + recv("REFER", [("Refer-To: <sip:300@127.0.0.1", "to")]) + resp(202, "Accepted", extra="X-Seen: [$to]")
         + refer_notify(1, "active;expires=60", "SIP/2.0 100 Trying")
         + refer_notify(2, "terminated;reason=noresource", "SIP/2.0 200 OK")
         + bye_in)

scenario("out_refer_503.xml", "Transfer target failed: NOTIFY 503; the call goes on until we hang up.",
         answered(captures=True)
         + recv("REFER", [("Refer-To: <sip:300@127.0.0.1", "to")]) + resp(202, "Accepted", extra="X-Seen: [$to]")
         + refer_notify(1, "terminated;reason=noresource", "SIP/2.0 503 Service Unavailable")
         + bye_in)

scenario("out_refer_replaces.xml", "Attended transfer: the REFER names the other call's dialog with Replaces.",
         answered(captures=True)
         + recv("REFER", [("Refer-To: <sip:callee@127.0.0.1:[0-9]+\\?Replaces=[^>]*%3Bfrom-tag%3D[^>]*%3Bto-tag%3D[0-9]+callee", "to")])
         + resp(202, "Accepted", extra="X-Seen: [$to]")
         + refer_notify(1, "terminated;reason=noresource", "SIP/2.0 200 OK")
         + bye_in)

scenario("out_answer_wait_bye.xml", "Callee: answers and takes our BYE whenever it comes.", answered() + bye_in)

# sipp calling us.
offer = ("Content-Type: application/sdp\nContent-Length: [len]\n\nv=0\no=- 1 1 IN IP4 [local_ip]\ns=-\n"
         "c=IN IP4 [local_ip]\nt=0 0\nm=audio 40002 RTP/AVP 0\na=rtpmap:0 PCMU/8000\n")


def reinvite_offer(direction):
    return offer.replace("o=- 1 1", "o=- 1 2") + f"a={direction}\n"


def invite(extra="", body=offer):
    return send(f"""INVITE sip:[service]@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: "Caller" <sip:caller@[local_ip]:[local_port]>;tag=[pid]uac[call_number]
To: "Desk" <sip:[service]@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 INVITE
Contact: <sip:caller@[local_ip]:[local_port]>
Max-Forwards: 70
{extra + chr(10) if extra else ""}{body if body else "Content-Length: 0" + chr(10)}""", retrans=True)


def recv_200(check=None, var="a"):
    if not check:
        return '  <recv response="200" rtd="true" rrs="true" />\n'
    return (f'  <recv response="200" rtd="true" rrs="true">\n    <action>\n'
            f'      <ereg regexp="{check}" search_in="msg" check_it="true" assign_to="{var}" />\n'
            f'    </action>\n  </recv>\n')


ringing = recv_resp(100, optional=True) + recv_resp(180)

scenario("in_offer_reinvites.xml", "Caller with an offer; later re-INVITEs sendonly and sendrecv; then BYE.",
         invite() + ringing + recv_200("a=sendrecv", "a0") + ack(1) + pause(300)
         + caller_request("INVITE", 2, body=reinvite_offer("sendonly")) + recv_resp(100, optional=True) + recv_200("a=recvonly", "a1") + ack(2)
         + pause(300)
         + caller_request("INVITE", 3, body=reinvite_offer("sendrecv")) + recv_resp(100, optional=True) + recv_200("a=sendrecv", "a2") + ack(3)
         + pause(300)
         + caller_request("BYE", 4, extra="X-Seen: [$a0] [$a1] [$a2]") + recv_resp(200))

scenario("in_resume_then_our_hold.xml",
         "Caller holds and resumes; the callee holds the moment the resume is taken: the resume is answered sendrecv, then our hold goes out.",
         invite() + ringing + recv_200("a=sendrecv", "a0") + ack(1) + pause(300)
         + caller_request("INVITE", 2, body=reinvite_offer("sendonly")) + recv_resp(100, optional=True) + recv_200("a=recvonly", "a1") + ack(2)
         + pause(300)
         + caller_request("INVITE", 3, body=reinvite_offer("sendrecv")) + recv_resp(100, optional=True) + recv_200("a=sendrecv", "a2") + ack(3)
         + recv("INVITE", [("a=sendonly", "h")]) + resp(200, "OK", body=sdp("recvonly"), extra="X-Seen: [$a0] [$a1] [$a2] [$h]")
         + recv("ACK") + bye_in)

scenario("in_late_offer.xml", "Caller without an offer: our offer in the 200, the answer in the ACK; then BYE.",
         invite(body=None) + ringing + recv_200("m=audio [0-9]+ RTP/AVP 0", "o1")
         + ack(1, body=offer.replace("Content-Type", "X-Seen: [$o1]\nContent-Type")) + pause(500)
         + caller_request("BYE", 2) + recv_resp(200))

scenario("in_autoanswer.xml", "Caller asking for auto-answer; we refuse it as busy.",
         invite(extra="Call-Info: <sip:pbx.example>;answer-after=0") + ringing + recv_resp(486) + ack(1))

scenario("in_replaces_unknown.xml", "INVITE whose Replaces names no dialog of the callee: 481, never a ringing call.",
         invite(extra="Replaces: nosuchcall@elsewhere;to-tag=a1;from-tag=b2") + recv_resp(100, optional=True)
         + recv_resp(481) + ack(1))

scenario("in_refer_from_peer.xml", "Caller asks us to transfer: declined, no NOTIFY follows, and the call goes on.",
         invite() + ringing + recv_200() + ack(1) + pause(200)
         + caller_request("REFER", 2, extra="Refer-To: <sip:400@[local_ip]>\nReferred-By: <sip:caller@[local_ip]>")
         + '  <recv response="603" />\n'
         + pause(300) + caller_request("BYE", 3) + recv_resp(200))

# The caller replaces its own first dialog with a second one that carries an
# offer; we end the first (BYE) and later hang up the second.
second_from = 'From: "Caller" <sip:caller@[local_ip]:[local_port]>;tag=[pid]second'
scenario("in_replaces_with_offer.xml", "Caller replaces its answered call with a new INVITE carrying an offer.",
         invite() + ringing
         + ('  <recv response="200" rtd="true" rrs="true">\n    <action>\n'
            '      <ereg regexp="tag=([^;>]+)" search_in="hdr" header="To:" assign_to="to_all,our_tag" />\n'
            '    </action>\n  </recv>\n')
         + ack(1) + pause(200)
         + send(f"""INVITE sip:[service]@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
{second_from}
To: "Desk" <sip:[service]@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 INVITE
Contact: <sip:caller@[local_ip]:[local_port]>
Replaces: [call_id];to-tag=[$our_tag];from-tag=[pid]uac[call_number]
X-Seen: [$to_all]
Max-Forwards: 70
""" + offer, retrans=True)
         + recv_resp(100, optional=True)
         + '  <recv response="200" rtd="true" rrs="true" />\n'
         + send(f"""ACK [next_url] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
{second_from}
[last_To:]
Call-ID: [call_id]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0
""")
         + recv("BYE") + resp(200, "OK")
         + recv("BYE") + resp(200, "OK"))

scenario("in_divert.xml", "Caller redirected with 302 to the divert target.",
         invite() + ringing
         + ('  <recv response="302">\n    <action>\n'
            '      <ereg regexp="Contact: &lt;sip:300@" search_in="msg" check_it="true" assign_to="target" />\n'
            '    </action>\n  </recv>\n')
         + send("""ACK sip:[service]@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: "Caller" <sip:caller@[local_ip]:[local_port]>;tag=[pid]uac[call_number]
[last_To:]
Call-ID: [call_id]
CSeq: 1 ACK
X-Seen: [$target]
Max-Forwards: 70
Content-Length: 0
"""))

scenario("out_pickup.xml", "Pick-up INVITE carries the Replaces value it was given; refused busy.",
         recv("INVITE", [("Replaces: TevraCallID=4711", "replaces")]) + resp(100, "Trying")
         + resp(486, "Busy Here", tag=True, extra="X-Seen: [$replaces]") + recv("ACK"))

# The callee answers although our CANCEL came first (the two crossed).
answered_late = send("SIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]callee\n[last_Call-ID:]\n"
                     "CSeq: [$inv_cseq] INVITE\nContact: <sip:callee@[local_ip]:[local_port]>\n" + sdp(), retrans=True)
scenario("out_answer_after_cancel.xml", "Callee answers 200 after our CANCEL; the call must not connect.",
         invite_cseq + resp(100, "Trying") + recv("CANCEL") + resp(200, "OK") + answered_late + recv("ACK")
         + recv("BYE") + resp(200, "OK"))

scenario("out_early_media.xml", "Callee: 183 with SDP (early media), then 200; takes our BYE.",
         recv("INVITE") + resp(100, "Trying") + resp(183, "Session Progress", tag=True, body=sdp())
         + resp(200, "OK", tag=True, body=sdp()) + recv("ACK") + bye_in)

scenario("in_reinvite_without_offer.xml", "Caller's re-INVITE without SDP: our offer in the 200, its answer in the ACK.",
         invite() + ringing + recv_200() + ack(1) + pause(200)
         + caller_request("INVITE", 2) + recv_resp(100, optional=True)
         + recv_200("a=sendrecv", "o2")
         + ack(2, body=offer.replace("Content-Type", "X-Seen: [$o2]\nContent-Type")) + pause(300)
         + caller_request("BYE", 3) + recv_resp(200))
