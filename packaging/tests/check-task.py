#!/usr/bin/env python3
# Checks a Task Scheduler definition for what the Wayfindermark task must do, whatever its layout.
#
# Usage: check-task.py <task.xml>... Each file (UTF-8, or UTF-16 with a byte-order mark as shipped) must be
# well-formed XML in the Task Scheduler namespace and: start at logon and on NetworkProfile/Operational
# event 10000, each after a delay of 5 to 30 seconds; run as SYSTEM (S-1-5-18) with the highest
# privileges, so whether a user is logged on or not and without a window; start on battery and keep
# running when going on battery; give an event that comes during a run a run of its own; stop after at
# most a few minutes; run wayfindermark.exe.
import re
import sys
import xml.etree.ElementTree as ElementTree

NS = {"t": "http://schemas.microsoft.com/windows/2004/02/mit/task"}


def seconds(duration):
    """Seconds of an xs:duration of days, hours, minutes and seconds (PT10S, PT5M, P1DT2H)."""
    match = re.fullmatch(r"P(?:(\d+)D)?(?:T(?:(\d+)H)?(?:(\d+)M)?(?:(\d+)S)?)?", duration or "")
    if not match or duration in ("P", "PT"):
        raise ValueError(f"not a duration: {duration!r}")
    days, hours, minutes, secs = (int(part or 0) for part in match.groups())
    return ((days * 24 + hours) * 60 + minutes) * 60 + secs


def text(element, path):
    found = element.find(path, NS)
    return None if found is None else (found.text or "").strip()


def check_trigger_delay(trigger, name, problems):
    if text(trigger, "t:Enabled") == "false":
        problems.append(f"the {name} trigger is disabled")
    try:
        delay = seconds(text(trigger, "t:Delay"))
        if not 5 <= delay <= 30:
            problems.append(f"the {name} trigger waits {delay} s, not about ten")
    except ValueError as error:
        problems.append(f"the {name} trigger has no usable delay: {error}")


def check_event_query(subscription, problems):
    """The subscription is a query list of its own, escaped inside the task."""
    try:
        query = ElementTree.fromstring(subscription or "")
    except ElementTree.ParseError as error:
        problems.append(f"the event subscription is not XML: {error}")
        return
    selects = query.findall("./Query/Select")
    channels = {select.get("Path") for select in selects}
    if channels != {"Microsoft-Windows-NetworkProfile/Operational"}:
        problems.append(f"the event trigger listens to {sorted(channels)}, not NetworkProfile/Operational")
    if not any(re.search(r"EventID\s*=\s*10000\b", select.text or "") for select in selects):
        problems.append("the event trigger does not select event 10000")


def check_task(path):
    problems = []
    root = ElementTree.parse(path).getroot()
    if root.tag != "{%s}Task" % NS["t"]:
        return [f"the root element is {root.tag}, not Task in the Task Scheduler namespace"]

    logon = root.findall("./t:Triggers/t:LogonTrigger", NS)
    events = root.findall("./t:Triggers/t:EventTrigger", NS)
    if len(logon) != 1:
        problems.append(f"{len(logon)} logon triggers, expected one")
    if len(events) != 1:
        problems.append(f"{len(events)} event triggers, expected one")
    for trigger in logon:
        if trigger.find("t:UserId", NS) is not None:
            problems.append("the logon trigger is limited to one user")
        check_trigger_delay(trigger, "logon", problems)
    for trigger in events:
        check_trigger_delay(trigger, "event", problems)
        check_event_query(text(trigger, "t:Subscription"), problems)

    principals = root.findall("./t:Principals/t:Principal", NS)
    actions = root.find("./t:Actions", NS)
    context = actions.get("Context") if actions is not None else None
    principal = next((p for p in principals if p.get("id") == context), None)
    if principal is None:
        problems.append(f"no principal with the id {context!r} the actions run in")
    else:
        if text(principal, "t:UserId") not in ("S-1-5-18", "SYSTEM", "NT AUTHORITY\\SYSTEM"):
            problems.append(f"runs as {text(principal, 't:UserId')!r}, not SYSTEM")
        if text(principal, "t:RunLevel") != "HighestAvailable":
            problems.append("does not run with the highest privileges")
        if text(principal, "t:LogonType") not in (None, "ServiceAccount"):
            problems.append(f"logon type {text(principal, 't:LogonType')}: would need a logged-on user")

    settings = root.find("./t:Settings", NS)
    if settings is None:
        return problems + ["no Settings"]
    # Both battery settings default to true, so they must be there and false.
    for name in ("DisallowStartIfOnBatteries", "StopIfGoingOnBatteries"):
        if text(settings, f"t:{name}") != "false":
            problems.append(f"{name} is not false")
    if text(settings, "t:Enabled") == "false":
        problems.append("the task is disabled")
    # An event during a run needs a run after it: Queue runs once more when the run ends, Parallel at once
    # (the runs take turns on the file). The default drops the event; StopExisting ends the run by force.
    policy = text(settings, "t:MultipleInstancesPolicy") or "IgnoreNew"
    faults = {"IgnoreNew": "drops an event that comes during a run", "StopExisting": "ends a run by force"}
    if policy not in ("Queue", "Parallel"):
        fault = faults.get(policy, "not a policy Task Scheduler knows")
        problems.append(f"multiple instances policy {policy}: {fault}")
    try:
        limit = seconds(text(settings, "t:ExecutionTimeLimit"))
        if not 60 <= limit <= 15 * 60:
            problems.append(f"the time limit is {limit} s, not a few minutes")
    except ValueError as error:
        problems.append(f"no usable time limit: {error}")

    commands = [text(exec_, "t:Command") for exec_ in root.findall("./t:Actions/t:Exec", NS)]
    if len(commands) != 1 or not re.search(r"\\Wayfindermark\\wayfindermark\.exe$", commands[0] or "", re.I):
        problems.append(f"the action runs {commands}, not the installed wayfindermark.exe")
    return problems


def main(paths):
    failed = False
    for path in paths:
        try:
            problems = check_task(path)
        except (OSError, ElementTree.ParseError) as error:
            problems = [f"not a well-formed XML file: {error}"]
        for problem in problems:
            print(f"{path}: {problem}")
        failed = failed or bool(problems)
        if not problems:
            print(f"{path}: the task starts at logon and on network event 10000 as SYSTEM, as it must")
    return 1 if failed or not paths else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
