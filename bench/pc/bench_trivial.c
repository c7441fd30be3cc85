// SPDX-License-Identifier: GPL-3.0-or-later
/* The limit for launching: a static program that does nothing. */
int main(void) { return 0; }
