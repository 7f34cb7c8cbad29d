#!/usr/bin/python
# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see LICENSES/GPL-3.0-or-later.txt or https://www.gnu.org/licenses/gpl-3.0.txt)
# SPDX-License-Identifier: GPL-3.0-or-later

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: quorwin_password
short_description: Change the password of switches
version_added: 1.0.0
description:
  - Changes the password of each switch in I(targets) from I(password) to I(new_password), one
    C(quorwin-cli password) per switch, after one discovery that finds them all.
  - A switch never tells its password, so the module cannot know whether a switch already has
    I(new_password). It cannot change a password only when it differs; I(update_password) says whether to send
    the change at all.
  - A switch that refuses (a wrong I(password), for example) does not stop the others; the task fails afterwards,
    naming each switch that failed. I(results) says what became of each.
  - A switch named twice in I(targets) (by MAC address and by IP address, for example) fails the task before any
    request, since the second request would carry the password the first one replaced.
author:
  - Quorwin Discovery developers (@quorwin)
options:
  targets:
    description:
      - The switches, each by MAC address (any spelling, C(00:11:22:33:44:55), C(00-11-22-33-44-55),
        C(001122334455)) or IP address.
    type: list
    elements: str
    required: true
  password:
    description:
      - The switches' present password, which the request carries (1 to 20 characters).
      - Handed to C(quorwin-cli) through its environment, never on its command line; never logged or returned.
    type: str
    required: true
  new_password:
    description:
      - The new password (1 to 20 characters), on one line - one holding a line break is refused before anything
        is sent (C(quorwin-cli) reads a password's first line only).
      - Handed to C(quorwin-cli) in a pipe it inherits, never on its command line nor in a file; never logged or
        returned.
    type: str
    required: true
  update_password:
    description:
      - C(always) sends the change to every switch at every run, and the task is changed whenever it sent one,
        even to a switch that already had I(new_password), since nothing tells the two apart.
      - C(never) sends nothing - the task only checks that every switch answers the discovery, and is not
        changed. Use it to keep the task in a playbook run again after the passwords were changed (the
        switches' present password is then I(new_password) and I(password) would be refused).
      - There is no "only when different" and no "on creation" - switches are found, never created, and none
        reports its password.
    type: str
    choices: [always, never]
    default: always
  reply_timeout:
    description:
      - How long to wait for each switch's answer, in milliseconds (C(--reply-timeout)).
      - When not given, the command's own default of 3000 ms applies.
    type: int
extends_documentation_fragment:
  - quorwin.switches.quorwin
attributes:
  check_mode:
    support: full
    description: Discovers the switches and sends nothing; changed as the run would be.
  diff_mode:
    support: none
    description: A password is never shown.
notes:
  - The switch's own checks apply, with its texts, for example C(Password error!) for a wrong I(password).
  - The protocol carries both passwords in clear on the LAN; see the collection's notes.
'''

EXAMPLES = r'''
- name: New password on every switch of the site
  quorwin.switches.quorwin_password:
    targets: "{{ site_switches | map(attribute='mac') | list }}"
    password: "{{ vault_old_switch_password }}"
    new_password: "{{ vault_switch_password }}"

- name: Kept in the playbook after the change; sends nothing
  quorwin.switches.quorwin_password:
    targets: ['00:11:22:33:44:55']
    password: "{{ vault_old_switch_password }}"
    new_password: "{{ vault_switch_password }}"
    update_password: never
'''

RETURN = r'''
results:
  description: One entry per switch, in the order of I(targets).
  returned: always
  type: list
  elements: dict
  contains:
    target:
      description: The switch as named in I(targets).
      type: str
      sample: 10.77.0.21
    mac:
      description: Its MAC address, C(02-51-57-00-01-01).
      type: str
      sample: 02-51-57-00-01-01
    changed:
      description: Whether the change was sent and taken (in check mode, whether it would be sent).
      type: bool
      sample: true
    answer:
      description: The switch's answer.
      returned: when the change was taken
      type: str
      sample: Set Succesful
    msg:
      description: Why the change failed; or, when the module was stopped before it, that it was not sent.
      returned: when it failed or was not sent
      type: str
      sample: "quorwin-cli: 02-51-57-00-01-01: Password error! -- check the password and try again"
    error:
      description: The kind of error, as C(quorwin-cli --json) names it (C(refused), C(no_answer), ...).
      returned: when it failed
      type: str
      sample: refused
changed_macs:
  description: MAC addresses of the switches whose password was changed (in check mode, would be).
  returned: always
  type: list
  elements: str
  sample: ['02-51-57-00-01-01']
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.quorwin.switches.plugins.module_utils.quorwin_cli import (
    QuorwinCli, common_argument_spec, exit_each, line_break_message, reply_timeout_args, send_to_each)


def main():
    argument_spec = common_argument_spec()
    argument_spec.update(
        targets=dict(type='list', elements='str', required=True),
        password=dict(type='str', required=True, no_log=True),
        new_password=dict(type='str', required=True, no_log=True),
        update_password=dict(type='str', choices=['always', 'never'], default='always', no_log=False),
        reply_timeout=dict(type='int'),
    )
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    params = module.params
    refusal = line_break_message('new_password', params['new_password'])
    if refusal is not None:
        module.fail_json(msg=refusal, error='bad_input')
    cli = QuorwinCli(module)
    found = cli.discover_targets(params['targets'])
    send = params['update_password'] == 'always'

    def change(mac, so_far):
        return cli.run('password', reply_timeout_args(params) + ['--json', '--', mac], password=params['password'],
                       secret_files={'--new-password-file': params['new_password']}, so_far=so_far)

    def summary(results):
        return dict(changed_macs=[r['mac'] for r in results if r['changed']])

    results = send_to_each(module, cli, params['targets'], found, change if send else None, summary=summary)
    done = summary(results)
    exit_each(module, results, changed=bool(done['changed_macs']), **done)


if __name__ == '__main__':
    main()
