# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see LICENSES/GPL-3.0-or-later.txt or https://www.gnu.org/licenses/gpl-3.0.txt)
# SPDX-License-Identifier: GPL-3.0-or-later
# The options every module of this collection shares.

from __future__ import absolute_import, division, print_function
__metaclass__ = type


class ModuleDocFragment(object):

    DOCUMENTATION = r'''
options:
  cli:
    description:
      - Path of C(quorwin-cli) on the managed host.
      - When not given, C(quorwin-cli) is looked for on the C(PATH) (the package links it into C(/usr/bin)).
    type: path
  reference_file:
    description:
      - The reference file holding the switches' product identifier and UDP port, passed as C(--reference-file).
      - When not given, C(quorwin-cli) reads C(cfg/define.ecf) beside its executable.
    type: path
  discovery_timeout:
    description:
      - How long the discovery waits for answers, in milliseconds (C(--timeout)); 1 to 3600000.
      - When not given, the command's own default of 2000 ms applies.
    type: int
  lock_wait:
    description:
      - How long C(quorwin-cli) waits, in seconds, for another C(quorwin-cli) of the same host to let go of the
        management port before it gives up (C(--lock-wait)); 0 to 86400. A second module on one jump host waits
        its turn so, and fails with C(error=busy) when the turn did not come within this time.
      - When not given, the command's own default of 300 seconds applies.
    type: int
notes:
  - The modules run on the managed host, a jump host with C(quorwin-cli) installed, which discovers the switches
    by a UDP broadcast on every interface it has; it reaches only the network segments that host sits on.
  - C(quorwin-cli) holds a fixed UDP port (19840 with the default reference file; 64517 during an upgrade), so
    one host runs one of these modules at a time - the C(quorwin-cli) of a second module on the same host waits
    its turn (I(lock_wait)) and fails with C(error=busy) when it did not come. C(error=port_taken) means that
    another program (not C(quorwin-cli) - the Quorwin Discovery window, for example) holds the port.
  - Errors of C(quorwin-cli) fail the task with its one-line message; its exit status is returned as C(rc) and
    the kind of error as C(error), the key of C(quorwin-cli --json)'s error object - C(refused) (a switch refused
    the request), C(bad_input), C(no_answer), C(port_taken), C(busy), C(local) (another error of the managed host)
    or C(interrupted). Test C(error), not the message, which is for people. An upgrade that ran but left switches
    not upgraded returns no C(error); each switch's C(result) says what became of it.
  - When the task ends before C(quorwin-cli) does (the task's C(timeout), a Ctrl-C, a lost connection), the
    module interrupts it as a Ctrl-C would (it finishes the transfers under way and starts nothing more) and
    kills it if it has not ended two minutes later, so it never holds the port for the next task. Stopped by a
    signal, the module fails with C(error=interrupted) and returns what was done (I(changed), I(results),
    I(switches), I(upgraded)), read from what C(quorwin-cli) printed before it ended.
requirements:
  - quorwin-cli (the Quorwin Discovery package) on the managed host
'''
