#!/usr/bin/python
# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see LICENSES/GPL-3.0-or-later.txt or https://www.gnu.org/licenses/gpl-3.0.txt)
# SPDX-License-Identifier: GPL-3.0-or-later

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: quorwin_firmware
short_description: Write a firmware image to switches, skipping those already current
version_added: 1.0.0
description:
  - Runs C(quorwin-cli upgrade) on the managed host. Each switch is triggered with the upgrade password, written
    by TFTP and watched until it answers again.
  - The switches are named in I(targets), or I(all=true) takes every switch of I(product) that answers the
    discovery. An image suits one product, so I(all) needs I(product), or I(every_product=true) to say that
    every product's switches are meant.
  - With I(target_version), a switch that already reports that version is skipped, and one that comes back with
    another version has failed; so the task changes something only while a switch is still behind, and a second
    run changes nothing.
  - I(at_once), I(canary) and I(max_failures) pace the run; I(journal) keeps a record of every switch's outcome.
  - The task is changed when a switch was upgraded. A switch that failed, was not found or was not done fails the
    task with its status text; the per-switch results are returned in both cases.
  - MAC addresses are returned in one spelling, C(quorwin-cli)'s (C(02-51-57-00-01-01)), whatever the spelling in
    I(targets).
author:
  - Quorwin Discovery developers (@quorwin)
options:
  image:
    description:
      - Path of the firmware image on the managed host (at most 33,553,919 bytes).
    type: path
    required: true
  password:
    description:
      - The switches' upgrade password (1 to 20 characters).
      - Handed to C(quorwin-cli) through its environment, never on its command line; never logged or returned.
    type: str
    required: true
  targets:
    description:
      - The switches, each by MAC address or IP address as listed.
      - Exactly one of I(targets) and I(all) is needed.
    type: list
    elements: str
  all:
    description:
      - C(true) upgrades every switch that answers the discovery, in IP order (switches running their loader only
        when named in I(targets)).
    type: bool
  product:
    description:
      - Only the switches of this product, exact name as listed (with I(all)).
      - I(all) needs either this or I(every_product).
    type: str
  every_product:
    description:
      - C(true) with I(all) and without I(product) sends the image to the switches of every product that answers
        (C(--every-product)). Only for an image that every product takes; give I(product) otherwise.
    type: bool
    default: false
  target_version:
    description:
      - The version the image holds. Switches already reporting it are skipped (result C(skipped)); a switch that
        comes back reporting another version fails.
      - Makes the task idempotent; without it every switch named is upgraded on every run.
    type: str
  at_once:
    description:
      - How many switches are upgraded at the same time (the command's default is 1, one after the other).
    type: int
  canary:
    description:
      - The first I(canary) switches are upgraded first, one at a time; when one of them fails, the others are
        not started (result C(not done)).
    type: int
  max_failures:
    description:
      - Once this many switches have failed, no further switch is started; those in flight finish.
    type: int
  journal:
    description:
      - A file on the managed host to which one JSON line per switch is appended as its outcome is known.
    type: path
  resume:
    description:
      - A journal of an earlier run (C(--resume)). The switches it shows upgraded with this same image (its last
        record of a run that touched the switch is C(ok) with the image's SHA-256) are left alone (C(skipped));
        every other switch of the journal is taken too, even when not in I(targets) or of I(all), and is
        C(not found) when it does not answer.
      - The run's records go to this file too, unless I(journal) names another.
      - The file must exist; give it only from the second run on.
    type: path
  interface:
    description:
      - Discover on these interfaces of the managed host alone (C(--interface NAME), once per name); only
        answers that arrive on them count. The discovery and the triggers leave on them alone, so I(all) takes
        only the switches there.
      - When not given, the discovery leaves on every interface that can broadcast.
    type: list
    elements: str
  allow_downgrade:
    description:
      - With I(target_version), a switch that reports a later version is brought to I(target_version) too
        (C(--allow-downgrade)); without it such a switch is left alone (C(newer than target), result C(skipped)).
    type: bool
    default: false
  reflash_same_version:
    description:
      - A switch that comes back with the version it had is C(ok) (C(--reflash-same-version)); without it, it is
        C(unchanged) (the image did not take) and fails the task.
    type: bool
    default: false
extends_documentation_fragment:
  - quorwin.switches.quorwin
attributes:
  check_mode:
    support: full
    description: Runs C(quorwin-cli upgrade --dry-run), which discovers and returns the plan without triggering any
      switch. A switch named in I(targets) that is not found fails the task, as it would in the run.
  diff_mode:
    support: none
    description: The per-switch results say what changed.
notes:
  - An upgrade holds UDP port 64517 as well as the management port; never run two upgrades on one host at once.
  - A switch reboots after its image; the task waits for it to answer again, a minute or more on real switches.
    Give the task enough time (no C(async) shorter than the whole run).
'''

EXAMPLES = r'''
- name: Bring every QS-2400 of the site to 2.0.1, one canary first, then four at a time
  quorwin.switches.quorwin_firmware:
    image: /var/tmp/qs2400-2.0.1.bin
    password: "{{ vault_upgrade_password }}"
    all: true
    product: QS-2400
    target_version: 2.0.1
    canary: 1
    at_once: 4
    max_failures: 1
    journal: /var/log/quorwin/qs2400-2.0.1.jsonl
  register: upgrade

- name: Two switches by name
  quorwin.switches.quorwin_firmware:
    image: /var/tmp/qs800-1.4.2.bin
    password: "{{ vault_upgrade_password }}"
    targets:
      - '00:11:22:33:44:55'
      - 10.20.0.40
    target_version: 1.4.2

- name: What would be upgraded (no switch is triggered)
  quorwin.switches.quorwin_firmware:
    image: /var/tmp/qs2400-2.0.1.bin
    password: "{{ vault_upgrade_password }}"
    all: true
    product: QS-2400
    target_version: 2.0.1
  check_mode: true

# A play that rolls 2.0.1 out site by site: one jump host per site in the
# group switch_sites, one site at a time (serial), the first site the canary
# site (max_fail_percentage 0 stops the roll-out at a failed site), and in
# each site one canary switch before the others.
- name: QS-2400 to 2.0.1, one site after the other
  hosts: switch_sites
  serial: 1
  max_fail_percentage: 0
  gather_facts: false
  tasks:
    - name: The image on the jump host
      ansible.builtin.copy:
        src: firmware/qs2400-2.0.1.bin
        dest: /var/tmp/qs2400-2.0.1.bin
        mode: '0644'

    - name: Upgrade the site, a canary first
      quorwin.switches.quorwin_firmware:
        image: /var/tmp/qs2400-2.0.1.bin
        password: "{{ vault_upgrade_password }}"
        all: true
        product: QS-2400
        target_version: 2.0.1
        canary: 1
        at_once: 4
        max_failures: 1
        journal: /var/log/quorwin/qs2400-2.0.1.jsonl
'''

RETURN = r'''
switches:
  description: One entry per switch, as C(quorwin-cli upgrade --json) reports it (in check mode, the plan).
  returned: when quorwin-cli printed its summary
  type: list
  elements: dict
  contains:
    target:
      description: The switch as named in I(targets) (its MAC address with I(all)).
      type: str
    mac:
      description: MAC address; null when the switch was not found.
      type: str
    ip:
      description: IP address.
      type: str
    product:
      description: Product name.
      type: str
    firmware_before:
      description: The version it reported before.
      type: str
    firmware_after:
      description: The version it reported after the upgrade; null when it did not report again.
      type: str
    status:
      description:
        - The status the run left, for example C(Upgrade successful), C(Timeout) or the switch's refusal.
        - In check mode, the plan's C(wave 1), C(wave 1 (canary)), the reason a switch is skipped, or
          C(Not found by discovery).
      type: str
    result:
      description:
        - C(ok) (it came back as asked), C(failed) (refused, timed out, came back with another version),
          C(unchanged) (it came back with the version it had, so the image did not take), C(not found) (it did not
          answer the discovery), C(not done) (the run stopped before it; in check mode, every switch it would
          upgrade), C(skipped) (left alone, already at I(target_version), or running its loader with I(all)),
          C(not confirmed) (its image went out but its return was not awaited), C(not started) (stopped while its
          trigger awaited an answer; no image was sent) or C(abandoned) (left in the middle of its transfer, so it may
          have no working firmware).
      type: str
    wave:
      description: In check mode, the wave in which the switch would be upgraded; null when it would not be.
      returned: in check mode
      type: int
    canary:
      description: In check mode, whether the switch would be upgraded as a canary.
      returned: in check mode
      type: bool
    loader:
      description: In check mode, whether the switch runs its loader.
      returned: in check mode
      type: bool
  sample:
    - target: 02-51-57-00-05-01
      mac: 02-51-57-00-05-01
      ip: 10.77.0.21
      product: QS-2400
      firmware_before: 1.0.0
      firmware_after: 2.0.1
      status: Upgrade successful
      result: ok
upgraded:
  description: MAC addresses of the switches upgraded (in check mode, those that would be), spelled as
    C(02-51-57-00-01-01).
  returned: always
  type: list
  elements: str
error:
  description:
    - The kind of error when C(quorwin-cli) stopped before any switch, as C(quorwin-cli --json) names it -
      C(refused), C(bad_input), C(no_answer), C(port_taken) (another program holds the port), C(busy) (another
      C(quorwin-cli) of the host kept its turn for the whole I(lock_wait)), C(local) or C(interrupted) (the module
      was stopped; what was done is returned all the same).
    - Absent when the run printed its summary, each switch's I(result) saying what became of it; but C(interrupted)
      when the module was stopped, with the summary the command printed as it stopped.
  returned: on failure, when quorwin-cli gave one
  type: str
  sample: no_answer
rc:
  description: The exit status of C(quorwin-cli).
  returned: on failure
  type: int
  sample: 1
'''

import json

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.quorwin.switches.plugins.module_utils.quorwin_cli import (
    QuorwinCli, bad_mac_message, common_argument_spec, in_module_words, interface_args, interface_argument_spec,
    message_of, normalize_mac)

# Results that leave a switch as it was without a fault.
UNTOUCHED = ('skipped',)


def upgrade_arguments(params, check_mode):
    args = ['--image', params['image'], '--json']
    if params['all']:
        args.append('--all')
    if params['every_product']:
        args.append('--every-product')
    args += interface_args(params)
    if params['allow_downgrade']:
        args.append('--allow-downgrade')
    if params['reflash_same_version']:
        args.append('--reflash-same-version')
    for name, flag in (('product', '--product'), ('target_version', '--target-version'),
                       ('at_once', '--at-once'), ('canary', '--canary'),
                       ('max_failures', '--max-failures'), ('journal', '--journal'), ('resume', '--resume')):
        if params[name] is not None:
            args += [flag, str(params[name])]
    if check_mode:
        args.append('--dry-run')
    if params['targets']:
        args += ['--'] + params['targets']
    return args


def summary_rows(out):
    """The per-switch rows of the command's JSON summary, or None."""
    try:
        rows = json.loads(out)
    except ValueError:
        return None
    if not isinstance(rows, list) or not all(isinstance(r, dict) for r in rows):
        return None
    return rows


def mac_of(row):
    """The row's switch, by its MAC address in quorwin-cli's spelling when it
    has one (a switch not found has only the target as named)."""
    target = row.get('target') or ''
    return normalize_mac(row.get('mac') or '') or normalize_mac(target) or target


def who(row):
    name = mac_of(row) or '?'
    return '%s (%s)' % (name, row['ip']) if row.get('ip') and row.get('ip') != name else name


def main():
    argument_spec = common_argument_spec()
    argument_spec.update(
        image=dict(type='path', required=True),
        password=dict(type='str', required=True, no_log=True),
        targets=dict(type='list', elements='str'),
        all=dict(type='bool'),
        product=dict(type='str'),
        every_product=dict(type='bool', default=False),
        target_version=dict(type='str'),
        at_once=dict(type='int'),
        canary=dict(type='int'),
        max_failures=dict(type='int'),
        journal=dict(type='path'),
        resume=dict(type='path'),
        allow_downgrade=dict(type='bool', default=False),
        reflash_same_version=dict(type='bool', default=False),
    )
    argument_spec.update(interface_argument_spec())
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    params = module.params
    if bool(params['targets']) == bool(params['all']):
        module.fail_json(msg='name the switches in targets, or give all: true (one of the two)')
    if params['every_product'] and not params['all']:
        module.fail_json(msg='every_product goes with all: true')
    if params['all'] and params['product'] is None and not params['every_product']:
        module.fail_json(msg='all: true needs product (an image suits one product), or every_product: true '
                             'to send it to the switches of every product')
    if params['every_product'] and params['product'] is not None:
        module.fail_json(msg='product and every_product exclude each other')
    if params['allow_downgrade'] and params['target_version'] is None:
        module.fail_json(msg='allow_downgrade goes with target_version (the version a newer switch is brought to)')
    for target in params['targets'] or []:
        if target.isdigit() and len(target) != 12:
            module.fail_json(msg=bad_mac_message('targets', target))

    cli = QuorwinCli(module)

    def so_far(rc, out, err):
        # Interrupted, the command prints its summary as it stands.
        rows = summary_rows(out)
        if rows is None:
            return dict(changed=False, upgraded=[])
        upgraded = [mac_of(r) for r in rows if r.get('result') == 'ok']
        return dict(changed=bool(upgraded), switches=rows, upgraded=upgraded)

    argv, rc, out, err = cli.run('upgrade', upgrade_arguments(params, module.check_mode),
                                 password=params['password'], so_far=None if module.check_mode else so_far)
    rows = summary_rows(out)
    if rows is None:
        # No summary: the command stopped before any switch (bad input, a
        # port taken, nothing answered...).
        cli.fail(argv, rc, err, msg=None if rc else 'quorwin-cli upgrade printed no JSON summary: %s' % out.strip())

    if module.check_mode:
        # The plan leaves every switch it would upgrade "not done"; one not
        # found would fail the run, so it fails the check too.
        upgraded = [mac_of(r) for r in rows if r.get('result') == 'not done']
        faults = [r for r in rows if r.get('result') not in ('not done',) + UNTOUCHED]
        result = dict(changed=bool(upgraded), switches=rows, upgraded=upgraded)
    else:
        result = so_far(rc, out, err)
        faults = [r for r in rows if r.get('result') not in ('ok',) + UNTOUCHED]
    if rc != 0 or faults:
        text = '; '.join('%s: %s' % (who(r), r.get('status') or r.get('result')) for r in faults)
        cli.fail(argv, rc, err, msg=text or in_module_words(message_of(err)), **result)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
