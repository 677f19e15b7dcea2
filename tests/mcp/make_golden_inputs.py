#!/usr/bin/env python3
# Writes the inputs (and the hand-written expectations) of the golden
# transcripts under golden/. Expected outputs of the other cases were taken
# from the binary once and checked by hand; "shortcut-<digits>" ids in them
# are written as "shortcut-{{nanos}}".
import os, json
root = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'golden')
def case(name, lines=None, raw=None, args=None, expected=None, status=None, stderr=None, files=None, vault=False):
    d = os.path.join(root, name)
    os.makedirs(d, exist_ok=True)
    data = raw if raw is not None else ''.join(l + '\n' for l in lines).encode()
    open(os.path.join(d, 'input'), 'wb').write(data)
    if args is not None:
        open(os.path.join(d, 'args'), 'w').write(''.join(a + '\n' for a in args))
    if expected is not None:
        open(os.path.join(d, 'expected'), 'wb').write(expected.encode() if isinstance(expected, str) else expected)
    if status is not None:
        open(os.path.join(d, 'status'), 'w').write(str(status) + '\n')
    if stderr is not None:
        open(os.path.join(d, 'stderr'), 'w').write(stderr)
    if files is not None:
        open(os.path.join(d, 'files'), 'w').write(''.join(f + '\n' for f in files))
    if vault:
        v = os.path.join(d, 'vault')
        os.makedirs(os.path.join(v, 'Starter Shortcuts'), exist_ok=True)
        os.makedirs(os.path.join(v, 'Work'), exist_ok=True)
        os.makedirs(os.path.join(v, 'Empty Folder'), exist_ok=True)
        open(os.path.join(v, 'Starter Shortcuts', 'greet.qv'), 'w').write(
'''id: "greet-1"
name: "Greet"
icon: "hand"
color: "green"
description: "Says hello"
steps:
  - type: "text"
    title: "Text"
    value: "Hello"
  - type: "change-case"
    title: ""
    value: "{input}"
    parameter: "Uppercase"
''')
        open(os.path.join(v, 'Work', 'report.qv'), 'w').write(
'''id: "report-7"
name: "Weekly Report"
icon: "doc"
color: "red"
steps:
  - type: "set-variable"
    title: "Set Variable"
    value: "done"
    parameter: "status"
  - type: "no-such-action"
    title: "Mystery"
    value: ""
''')
        open(os.path.join(v, 'Work', 'greet-1.qv'), 'w').write(
'''id: "other-2"
name: "greet-1"
icon: "command"
color: "blue"
steps: []
''')

def req(id_, method, params=None, raw_id=None):
    s = '{"jsonrpc":"2.0"'
    if raw_id is not None: s += ',"id":' + raw_id
    elif id_ is not None: s += ',"id":' + json.dumps(id_)
    s += ',"method":' + json.dumps(method)
    if params is not None: s += ',"params":' + json.dumps(params, separators=(',', ':'))
    return s + '}'

def call(id_, tool, args=None):
    p = {"name": tool}
    if args is not None: p["arguments"] = args
    return req(id_, "tools/call", p)

INIT = '{"jsonrpc":"2.0","id":%s,"result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"quarvel-mcp","version":"0.1.0"}}}\n'

case('initialize', [req(1, 'initialize', {"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}),
                    req(2, 'initialize'), req(3, 'ping'), req(4, 'ping', {"x": 1}), req(5, 'Ping'), req(6, 'pings')],
     expected=INIT % 1 + INIT % 2 + '{"jsonrpc":"2.0","id":3,"result":{}}\n{"jsonrpc":"2.0","id":4,"result":{}}\n'
     '{"jsonrpc":"2.0","id":5,"error":{"code":-32601,"message":"Method not found: Ping"}}\n'
     '{"jsonrpc":"2.0","id":6,"error":{"code":-32601,"message":"Method not found: pings"}}\n')

case('tools_list_read_only', [req(1, 'tools/list')])
case('tools_list_read_write', [req(1, 'tools/list', {"cursor": "x"})], args=['mcp', '--read-write'])
case('args_read_write_anywhere', [req(1, 'tools/list')], args=['mcp', 'extra', '--read-write'])
case('args_flag_before_mcp', [req(1, 'tools/list')], args=['--read-write', 'mcp'], expected='', status=2,
     stderr="quarvel: this build has no window yet; only `quarvel mcp [--read-write]` (the MCP server) is available\n")
case('args_none', [req(1, 'tools/list')], args=[], expected='', status=2,
     stderr="quarvel: this build has no window yet; only `quarvel mcp [--read-write]` (the MCP server) is available\n")
case('args_upper_case_mcp', [req(1, 'tools/list')], args=['MCP'], expected='', status=2,
     stderr="quarvel: this build has no window yet; only `quarvel mcp [--read-write]` (the MCP server) is available\n")
case('empty_input', raw=b'', expected='', files=['!'])

ids = ['"abc"', 'true', 'false', '{"b":1,"a":[2,{"d":null,"c":"x"}]}', '1.0', '-0.5', '1e3', '1E+2', '18446744073709551615',
       '-9223372036854775808', '0', '-0', '[1,"two"]', '""', '"\\u00e9\\n\\u0001"', '12345678901234567890123']
exp = ''
lines = []
for i in ids:
    lines.append('{"jsonrpc":"2.0","id":%s,"method":"ping"}' % i)
case('ids', lines)

case('notifications', [
    '{"jsonrpc":"2.0","method":"notifications/initialized"}',
    '{"jsonrpc":"2.0","method":"initialize","id":null}',
    '{"jsonrpc":"2.0","method":"tools/call","params":{"name":"delete_shortcut","arguments":{"id":"greet-1"}}}',
    '{"jsonrpc":"2.0","method":"tools/call","params":{"name":"delete_shortcut","arguments":{"id":"greet-1"}},"id":null}',
    '["2.0","tools/call",{"name":"delete_shortcut","arguments":{"id":"greet-1"}},null]',
    '{"jsonrpc":"2.0","method":"no/such","id":null}',
    req(9, 'ping')],
    args=['mcp', '--read-write'], vault=True, expected='{"jsonrpc":"2.0","id":9,"result":{}}\n',
    files=['Starter Shortcuts/greet.qv'])

case('blank_and_cr_lines', raw=b'\n   \t\n\r\n\r\r\n\xc2\xa0\xe3\x80\x80\n\x0b\x0c\n' +
     b'  {"jsonrpc":"2.0","id":1,"method":"ping"}  \r\n' + b'\t{"jsonrpc":"2.0","id":2,"method":"ping"}\xe2\x80\xa8\n' +
     b'\r\n', expected='{"jsonrpc":"2.0","id":1,"result":{}}\n{"jsonrpc":"2.0","id":2,"result":{}}\n')

case('invalid_utf8_mid_stream', raw=b'{"jsonrpc":"2.0","id":1,"method":"ping"}\n' +
     b'{"jsonrpc":"2.0","id":2,"method":"ping","x":"\xff"}\n' + b'{"jsonrpc":"2.0","id":3,"method":"ping"}\n',
     expected='{"jsonrpc":"2.0","id":1,"result":{}}\n')
case('invalid_utf8_overlong', raw=b'{"jsonrpc":"2.0","id":1,"method":"ping"}\n\xc0\xaf\n{"jsonrpc":"2.0","id":3,"method":"ping"}\n',
     expected='{"jsonrpc":"2.0","id":1,"result":{}}\n')
case('invalid_utf8_surrogate', raw=b'{"jsonrpc":"2.0","id":1,"method":"ping"}\n"\xed\xa0\x80"\n{"jsonrpc":"2.0","id":3,"method":"ping"}\n',
     expected='{"jsonrpc":"2.0","id":1,"result":{}}\n')
case('last_line_without_line_feed', raw=b'{"jsonrpc":"2.0","id":1,"method":"ping"}\n{"jsonrpc":"2.0","id":2,"method":"initialize"}',
     expected='{"jsonrpc":"2.0","id":1,"result":{}}\n' + INIT % 2)

case('methods', ['{"jsonrpc":"1.0","id":1,"method":"ping"}', '{"jsonrpc":"","id":2,"method":"tools/list"}'.replace('tools/list','resources/list'),
                 '{"id":7,"method":"prompts/list","jsonrpc":"2.0"}', '{"jsonrpc":"2.0","id":8,"method":""}',
                 '{"jsonrpc":"2.0","id":9,"method":"Initialize"}', '{"jsonrpc":"2.0","id":10,"method":"ping","extra":{"deep":[1,2,{"x":null}]},"params":null}'])

deep = lambda n: '[' * n + ']' * n
case('parse_errors', [
    '{', '[', '{"jsonrpc"', '{"jsonrpc":', '{"jsonrpc":"2.0"', '{"jsonrpc":"2.0",', '{"jsonrpc":"2.0" "method":"x"}',
    '{"jsonrpc":"2.0","method":"x",}', '[1,]', '{1:2}', 'nope', 'tru', '"abc', '"abc\\q"', '"a\x01b"',
    '"\\ud800"', '"\\ud800\\u0041"', '"\\u12"', '01', '-', '1.', '1e', '1e400', '-1e400', '"text"', '1', '-3', '1.5', 'null', 'true', '[]', '["2.0"]',
    '["2.0","ping"]', '["2.0","ping",null]', '["2.0","ping",null,1,5]', '{"jsonrpc":1,"method":"x","id":1}',
    '{"jsonrpc":"2.0","method":null,"id":1}', '{"jsonrpc":"2.0","method":["a"],"id":1}', '{"jsonrpc":"2.0","method":{},"id":1}',
    '{"jsonrpc":"2.0","method":-1.5,"id":1}', '{"jsonrpc":"2.0","method":false,"id":1}', '{"jsonrpc":"2.0","method":"x","id":1,"jsonrpc":"1"}',
    '{"jsonrpc":"2.0","method":"x","id":1,"id":2}', '{"method":"ping","id":1}', '{"jsonrpc":"2.0","id":1}',
    '{}', '[{"jsonrpc":"2.0","id":1,"method":"ping"}]',
    '{"jsonrpc":"2.0","id":1,"method":"ping"}{"jsonrpc":"2.0","id":2,"method":"ping"}',
    '{"jsonrpc":"2.0","id":1,"method":"ping"} x', '{"jsonrpc":"2.0","method":"ping","id":1,"method":"ping"}',
    '\ufeff{"jsonrpc":"2.0","id":1,"method":"ping"}', '{"jsonrpc":"2.0","id":1,"method":"ping"', '["2.0","ping",null,1',
    '{"jsonrpc":"2.0","id":1,"method":"ping","params":{"a" 1}}', '{"jsonrpc":"2.0","id":1,"method":"ping","params":[1 2]}',
    '{"jsonrpc":"2.0","id":1,"method":"ping","params":{"a":1 "b":2}}', '{"jsonrpc":"2.0","id":1e99999,"method":"ping"}',
    '{"jsonrpc":"2.0","id":1,"method":"ping","params":"\\uDC00"}'])

case('nesting', [
    '{"jsonrpc":"2.0","id":1,"method":"ping","params":' + deep(126) + '}',
    '{"jsonrpc":"2.0","id":2,"method":"ping","params":' + deep(127) + '}',
    '{"jsonrpc":"2.0","id":' + deep(126) + ',"method":"ping"}',
    '{"jsonrpc":"2.0","id":4,"method":"ping","skipped":' + deep(126) + '}',
    '{"jsonrpc":"2.0","id":5,"method":"ping","skipped":' + deep(127) + '}',
    '{"jsonrpc":"2.0","id":6,"method":"ping","skipped":' + deep(100000) + '}',
    '{"jsonrpc":"2.0","id":7,"method":"ping","skipped":' + '{"a":' * 200 + '1' + '}' * 200 + '}',
    '["2.0","ping",' + deep(127) + ',8]',
    '["2.0","ping",' + deep(126) + ',9]',
    '{"jsonrpc":"2.0","id":10,"method":"ping","params":' + '[' * 100000 + '}',
    req(11, 'ping')])

case('tools_call_errors', [
    req(1, 'tools/call'), req(2, 'tools/call', raw_id=None) if False else '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":null}',
    req(3, 'tools/call', []), req(4, 'tools/call', {}), req(5, 'tools/call', {"name": 5}), req(6, 'tools/call', {"name": None}),
    req(7, 'tools/call', "list_shortcuts"), req(8, 'tools/call', {"arguments": {}}),
    call(9, 'no_such_tool'), call(10, 'List_Shortcuts'), call(11, ''), call(12, 'get_shortcut', "greet-1"),
    call(13, 'get_shortcut'), call(14, 'get_shortcut', {"id": 5}), call(15, 'get_shortcut', {"id": None}),
    call(16, 'execute_shortcut', []), call(17, 'delete_shortcut', {"id": ["greet-1"]}), call(18, 'create_shortcut', {"name": 1}),
    call(19, 'create_shortcut', {"steps": []}), call(20, 'create_shortcut', "x")],
    args=['mcp', '--read-write'], vault=True, files=['Starter Shortcuts/greet.qv', 'Work/report.qv'])

case('read_only_refusals', [call(1, 'create_shortcut'), call(2, 'delete_shortcut', {"id": "greet-1"}), call(3, 'execute_shortcut', {"id": "greet-1"}),
                            call(4, 'create_shortcut', {"name": "x", "steps": []}), call(5, 'delete_shortcut'), call(6, 'execute_shortcut', 17)],
     vault=True, files=['Starter Shortcuts/greet.qv'])

case('read_tools', [
    call(1, 'list_shortcuts'), call(2, 'list_shortcuts', {"category": "starter shortcuts"}), call(3, 'list_shortcuts', {"category": "WORK"}),
    call(4, 'list_shortcuts', {"category": "Nowhere"}), call(5, 'list_shortcuts', {"category": 3}), call(6, 'list_shortcuts', "text args"),
    call(7, 'get_shortcut', {"id": "greet-1"}), call(8, 'get_shortcut', {"id": "Weekly Report"}), call(9, 'get_shortcut', {"id": "weekly report"}),
    call(10, 'get_shortcut', {"id": "other-2"}), call(11, 'list_folders'), call(12, 'list_folders', {"ignored": True})], vault=True)

case('read_tools_empty_vault', [call(1, 'list_shortcuts'), call(2, 'list_folders'), call(3, 'get_shortcut', {"id": "x"})])

case('list_actions', [
    call(1, 'list_actions', {"category": "utilities"}), call(2, 'list_actions', {"category": "UTILITIES"}), call(3, 'list_actions', {"category": "Brenalo"}),
    call(4, 'list_actions', {"category": ""}), call(5, 'list_actions', {"category": "Nowhere"}), call(6, 'list_actions', {"category": "text"})])
case('list_actions_all', [call(1, 'list_actions'), call(2, 'list_actions', {"category": 4})])

case('write_tools', [
    call(0, 'execute_shortcut', {"id": "Greet"}),
    call(1, 'delete_shortcut', {"id": "Greet"}),
    call(2, 'delete_shortcut', {"id": "GREET-1"}),
    call(3, 'delete_shortcut', {"id": "greet-1"}),
    call(4, 'get_shortcut', {"id": "greet-1"}),
    call(5, 'list_shortcuts'),
    call(6, 'create_shortcut', {"name": "Only Name"}),
    call(7, 'get_shortcut', {"id": "Only Name"}),
    call(8, 'create_shortcut', {"name": "Stepped", "category": "New Folder", "description": "", "icon": "star", "color": "",
                                 "steps": [{"type": "show-result"}, "bare text", {"type": "outside-catalog", "title": "", "params": {"url": "u", "n": 2}},
                                           {"type": "text", "value": "v", "parameter": "", "title": "T"}]}),
    call(9, 'get_shortcut', {"id": "Stepped"}),
    call(10, 'create_shortcut', {"name": "", "category": 7, "steps": "not an array"}),
    call(11, 'get_shortcut', {"id": ""}),
    call(12, 'list_folders'),
    call(13, 'execute_shortcut', {"id": "Weekly Report"}),
    call(14, 'execute_shortcut', {"id": "greet-1"}),
    call(15, 'execute_shortcut', {"id": "other-2"}),
    call(16, 'create_shortcut', {"name": "Fails", "category": "../outside"}),
    ], args=['mcp', '--read-write'], vault=True,
    files=['!Starter Shortcuts/greet.qv', 'Work/report.qv', 'New Folder', '!../outside'])

# Descriptor 1 of the server is not the reply channel: a child that writes
# to its parent's descriptor 1 directly lands on standard error.
d = os.path.join(root, 'stray_writes')
case('stray_writes', [call(1, 'execute_shortcut', {"id": "leaky"}), req(2, 'ping')], args=['mcp', '--read-write'])
os.makedirs(os.path.join(d, 'vault', 'Starter Shortcuts'), exist_ok=True)
open(os.path.join(d, 'vault', 'Starter Shortcuts', 'leaky.qv'), 'w').write(
'''id: "leaky"
name: "Leaky"
icon: "command"
color: "blue"
steps:
  - type: "run-shell-command"
    title: "Run Shell Script"
    value: "echo stray line > /proc/$PPID/fd/1; echo fine"
  - type: "run-shell-command"
    title: "Run Shell Script"
    value: "m=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/self/status); [ $(( 0x$m & 4096 )) -eq 0 ] && echo broken pipe kills || echo broken pipe ignored"
''')
