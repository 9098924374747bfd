// Opcode names and mode bytes of the script core.
// The mode table drives the code checker and the symbolic execution that
// names values in error messages; the vector opcodes appear only through it.
#include "lopcodes.h"

const char *const luaP_opnames[NUM_OPCODES + 1] = {
    "MOVE", "LOADK", "LOADBOOL", "LOADNIL", "GETUPVAL", "GETGLOBAL", "GETTABLE", "SETGLOBAL", "SETUPVAL",
    "SETTABLE", "NEWTABLE", "SELF", "ADD", "SUB", "MUL", "DIV", "MOD", "POW", "UNM", "NOT", "LEN", "CONCAT",
    "JMP", "EQ", "LT", "LE", "TEST", "TESTSET", "CALL", "TAILCALL", "RETURN", "FORLOOP", "FORPREP",
    "TFORLOOP", "SETLIST", "CLOSE", "CLOSURE", "VARARG",
    "V2_SET", "V2_SET_INDEX", "V2_SETLENGTH", "V2_INDEX", "V2_MAG", "V2_MAGSQUARED", "V2_NORMALISE",
    "V2_SCALARPROD", "V2_ROTATEAROUNDORIGIN", "V2_CROSSPRODUCTSIGNEDMAG", "V2_GETCLOCKWISEANGLETO",
    "V2_TOVECTOR3", "V2_GETRIGHTVECTOR", "V2_ISVECTOR2", "V2_TOSTRING", "V2_TOSIMPLESTRING", "V2_ISZERO",
    "V2_ROTATE", "V2_RESIZE", "V2_SET_NORMALISE", "V2_SET_ROTATEAROUNDORIGIN", "V2_SET_RIGHTVECTOR",
    "V2_SET_ROTATE", "V2_SET_FROMVECTOR3", "V3_DOT", "V3_CROSS", "V3_ROTATEAROUND", "V3_ROT90CWABOUTX",
    "V3_ROT90CWABOUTY", "V3_ROT90CWABOUTZ", "V3_ROT90ACWABOUTX", "V3_ROT90ACWABOUTY", "V3_ROT90ACWABOUTZ",
    "V3_MAG", "V3_MAGSQUARED", "V3_NORMALISE", "V3_INDEX", "V3_ISVECTOR3", "V3_TOVECTOR2", "V3_RESIZE",
    "V3_SETLENGTH", "V3_SET_NORMALISE", "V3_SET_CROSS", "V3_SET_ROTATEAROUND", "V3_SET_ROT90CWABOUTX",
    "V3_SET_ROT90CWABOUTY", "V3_SET_ROT90CWABOUTZ", "V3_SET_ROT90ACWABOUTX", "V3_SET_ROT90ACWABOUTY",
    "V3_SET_ROT90ACWABOUTZ", "V3_SET_FROMVECTOR2", "V3_SET", "V3_SET_INDEX", nullptr};

#define opmode(t, a, b, c, m) (((t) << 7) | ((a) << 6) | ((b) << 4) | ((c) << 2) | (m))

const lu_byte luaP_opmodes[NUM_OPCODES] = {
    opmode(0, 1, OpArgR, OpArgN, iABC),  // MOVE
    opmode(0, 1, OpArgK, OpArgN, iABx),  // LOADK
    opmode(0, 1, OpArgU, OpArgU, iABC),  // LOADBOOL
    opmode(0, 1, OpArgR, OpArgN, iABC),  // LOADNIL
    opmode(0, 1, OpArgU, OpArgN, iABC),  // GETUPVAL
    opmode(0, 1, OpArgK, OpArgN, iABx),  // GETGLOBAL
    opmode(0, 1, OpArgR, OpArgK, iABC),  // GETTABLE
    opmode(0, 0, OpArgK, OpArgN, iABx),  // SETGLOBAL
    opmode(0, 0, OpArgU, OpArgN, iABC),  // SETUPVAL
    opmode(0, 0, OpArgK, OpArgK, iABC),  // SETTABLE
    opmode(0, 1, OpArgU, OpArgU, iABC),  // NEWTABLE
    opmode(0, 1, OpArgR, OpArgK, iABC),  // SELF
    opmode(0, 1, OpArgK, OpArgK, iABC),  // ADD
    opmode(0, 1, OpArgK, OpArgK, iABC),  // SUB
    opmode(0, 1, OpArgK, OpArgK, iABC),  // MUL
    opmode(0, 1, OpArgK, OpArgK, iABC),  // DIV
    opmode(0, 1, OpArgK, OpArgK, iABC),  // MOD
    opmode(0, 1, OpArgK, OpArgK, iABC),  // POW
    opmode(0, 1, OpArgR, OpArgN, iABC),  // UNM
    opmode(0, 1, OpArgR, OpArgN, iABC),  // NOT
    opmode(0, 1, OpArgR, OpArgN, iABC),  // LEN
    opmode(0, 1, OpArgR, OpArgR, iABC),  // CONCAT
    opmode(0, 0, OpArgR, OpArgN, iAsBx), // JMP
    opmode(1, 0, OpArgK, OpArgK, iABC),  // EQ
    opmode(1, 0, OpArgK, OpArgK, iABC),  // LT
    opmode(1, 0, OpArgK, OpArgK, iABC),  // LE
    opmode(1, 1, OpArgR, OpArgU, iABC),  // TEST
    opmode(1, 1, OpArgR, OpArgU, iABC),  // TESTSET
    opmode(0, 1, OpArgU, OpArgU, iABC),  // CALL
    opmode(0, 1, OpArgU, OpArgU, iABC),  // TAILCALL
    opmode(0, 0, OpArgU, OpArgN, iABC),  // RETURN
    opmode(0, 1, OpArgR, OpArgN, iAsBx), // FORLOOP
    opmode(0, 1, OpArgR, OpArgN, iAsBx), // FORPREP
    opmode(1, 0, OpArgN, OpArgU, iABC),  // TFORLOOP
    opmode(0, 0, OpArgU, OpArgU, iABC),  // SETLIST
    opmode(0, 0, OpArgN, OpArgN, iABC),  // CLOSE
    opmode(0, 1, OpArgU, OpArgN, iABx),  // CLOSURE
    opmode(0, 1, OpArgU, OpArgN, iABC),  // VARARG
    0x68, 0x64, 0x60, 0x58, 0x48, 0x48, 0x48, 0x68, 0x68, 0x68, 0x68, 0x68, 0x48, 0x48, 0x48, // 38-52
    0x48, 0x48, 0x68, 0x68, 0x40, 0x60, 0x40, 0x60, 0x60,                                     // 53-61
    0x68, 0x68, 0x68, 0x48, 0x48, 0x48, 0x48, 0x48, 0x48, 0x48, 0x48, 0x48, 0x58, 0x48, 0x48, // 62-76
    0x68, 0x60, 0x40, 0x60, 0x68, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x68, 0x68, 0x64,       // 77-90
};
