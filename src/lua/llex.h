// Lexer of the script core: turns chunk text into tokens for the parser.
// Single characters are their own token codes; every other token is coded
// from 257 up by its place in luaX_tokens, the first 82 being the reserved
// words (the Lua words, then the fv3_ and fv2_ vector built-ins).
#ifndef llex_h
#define llex_h

#include "lobject.h"
#include "lzio.h"

#define FIRST_RESERVED 257

// Token codes; the order must match luaX_tokens.
enum RESERVED {
  TK_AND = FIRST_RESERVED, TK_BREAK, TK_DO, TK_ELSE, TK_ELSEIF, TK_END, TK_FALSE,
  TK_FOR, TK_FUNCTION, TK_IF, TK_IN, TK_LOCAL, TK_NIL, TK_NOT, TK_OR, TK_REPEAT,
  TK_RETURN, TK_THEN, TK_TRUE, TK_UNTIL, TK_WHILE,
  // vector3 built-ins
  TK_FV3_CONST, TK_FV3, TK_FV3_DOT, TK_FV3_CROSS, TK_FV3_ROTATEAROUND,
  TK_FV3_ROT90CWABOUTX, TK_FV3_ROT90CWABOUTY, TK_FV3_ROT90CWABOUTZ,
  TK_FV3_ROT90ACWABOUTX, TK_FV3_ROT90ACWABOUTY, TK_FV3_ROT90ACWABOUTZ,
  TK_FV3_LENGTH, TK_FV3_LENGTHSQUARED, TK_FV3_NORMALISE, TK_FV3_SETLENGTH,
  TK_FV3_GETX, TK_FV3_GETY, TK_FV3_GETZ, TK_FV3_SETX, TK_FV3_SETY, TK_FV3_SETZ,
  TK_FV3_ISVECTOR3, TK_FV3_TOVECTOR2, TK_FV3_RESIZE, TK_FV3_SETNORMALISE,
  TK_FV3_SETCROSS, TK_FV3_SETROTATEAROUND,
  TK_FV3_SETROT90CWABOUTX, TK_FV3_SETROT90CWABOUTY, TK_FV3_SETROT90CWABOUTZ,
  TK_FV3_SETROT90ACWABOUTX, TK_FV3_SETROT90ACWABOUTY, TK_FV3_SETROT90ACWABOUTZ,
  TK_FV3_SETFROMVECTOR2,
  // vector2 built-ins
  TK_FV2_CONST, TK_FV2, TK_FV2_GETX, TK_FV2_GETY, TK_FV2_LENGTH,
  TK_FV2_LENGTHSQUARED, TK_FV2_NORMALISE, TK_FV2_SCALARPRODUCT,
  TK_FV2_ROTATEAROUNDORIGIN, TK_FV2_CROSSPRODUCTSIGNEDMAG,
  TK_FV2_GETCLOCKWISEANGLETO, TK_FV2_TOVECTOR3, TK_FV2_GETRIGHTVECTOR,
  TK_FV2_ISVECTOR2, TK_FV2_TOSTRING, TK_FV2_TOSIMPLESTRING, TK_FV2_ISZERO,
  TK_FV2_SETLENGTH, TK_FV2_SETX, TK_FV2_SETY, TK_FV2_ROTATE, TK_FV2_RESIZE,
  TK_FV2_SETNORMALISE, TK_FV2_SETROTATEAROUNDORIGIN, TK_FV2_SETRIGHTVECTOR,
  TK_FV2_SETROTATE, TK_FV2_SETFROMVECTOR3,
  // other multi-character tokens
  TK_CONCAT, TK_DOTS, TK_EQ, TK_GE, TK_LE, TK_NE, TK_NUMBER,
  TK_NAME, TK_STRING, TK_EOS
};

#define NUM_RESERVED (int(TK_FV2_SETFROMVECTOR3) - FIRST_RESERVED + 1)
#define NUM_TOKENS (int(TK_EOS) - FIRST_RESERVED + 1)
// Texts interned and marked by luaX_init: everything up to "<number>".
#define NUM_MARKED (int(TK_NUMBER) - FIRST_RESERVED + 1)

static_assert(TK_WHILE == 277 && TK_FV3_SETFROMVECTOR2 == 311 && TK_FV2_SETFROMVECTOR3 == 338);
static_assert(NUM_RESERVED == 82 && NUM_TOKENS == 92 && TK_EOS == 348);

// Size of the buffer the chunk name is shortened into for compile messages.
#define LUAX_IDSIZE 180

extern const char *const luaX_tokens[NUM_TOKENS];

union SemInfo {
  lua_Number r;
  TString *ts;
};

struct Token {
  int token;
  SemInfo seminfo;
};

struct FuncState;

struct LexState {
  int current;          // current character (EOZ at the end)
  int linenumber;
  int lastline;         // line of the last token consumed
  Token t;              // current token
  Token lookahead;      // TK_EOS when there is none
  FuncState *fs;        // function being compiled
  lua_State *L;
  ZIO *z;
  Mbuffer *buff;        // token text
  TString *source;
  char decpoint;
};

void luaX_init(lua_State *L);
void luaX_setinput(lua_State *L, LexState *ls, ZIO *z, TString *source);
TString *luaX_newstring(LexState *ls, const char *str, size_t l);
void luaX_next(LexState *ls);
void luaX_lookahead(LexState *ls);
[[noreturn]] void luaX_lexerror(LexState *ls, const char *msg, int token);
[[noreturn]] void luaX_syntaxerror(LexState *ls, const char *s);
const char *luaX_token2str(LexState *ls, int token);

#endif
