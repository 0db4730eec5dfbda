// Terminal queries of the port layer for the console: whether the program
// talks to a terminal, a wait for typed input, and the interrupt the line
// editor raises on Ctrl-C.
#pragma once

// 1 when standard input and standard output are both a terminal, else 0.
int faux_TermIsInteractive();

// Waits at most `ms` milliseconds for standard input to have something to
// read: 1 input is waiting, 0 none came, -1 the input has ended (hang-up,
// error, closed descriptor). An interrupted wait answers 0.
int faux_TermWaitForInput(int ms);

// Raises SIGINT in this process, as Ctrl-C at a normal terminal would.
void faux_TermRaiseInterrupt();

// Lets the terminal's interrupt key (Ctrl-C) raise SIGINT (1), or hands it
// to the program as a key (0), in the raw mode the full-screen console keeps;
// quit and suspend keys stay keys. 1 done, 0 standard input is no terminal.
int faux_TermSetInterruptKey(int on);
