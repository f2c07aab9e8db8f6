// The two personalities of the journal tool and the commands behind them.
#ifndef JOURNALTOOL_H
#define JOURNALTOOL_H

// Builds the record that argv[0] (the subtype word) and the key=value arguments after it
// describe and writes it to standard output as one LDB document; returns the exit status.
int journaltool_serialize(int argc, char **argv);

// Imports the old secure-log record and payload files into the journals; returns the exit
// status.
int journaltool_import(const char *recordPath, const char *payloadPath, int force);

#endif
