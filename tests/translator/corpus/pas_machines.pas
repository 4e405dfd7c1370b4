{ Records of procedure variables, an array of procedures as a state machine,
  dense and sparse case, longint arithmetic: the shapes a game's Pascal takes. }
program pas_machines;

type
  TActorProc = procedure(var a: longint);
  TActor = record
    name: string[8];
    think: TActorProc;
    draw: TActorProc;
    score: longint;
  end;
  TState = (stIdle, stWalk, stJump, stFall, stLand, stDone);
  TStateProc = function(t: integer): TState;

var
  actors: array[0..3] of TActor;
  states: array[TState] of TStateProc;
  OldExit: CodePointer;
  trace: longint;

procedure Finish;
begin
  ExitProc := OldExit;
  writeln('trace ', trace);
  writeln('end of pas_machines');
end;

procedure ThinkSlow(var a: longint); begin a := a + 3; end;
procedure ThinkFast(var a: longint); begin a := a * 2 + 1; end;
procedure ThinkOdd(var a: longint); begin if odd(a) then a := a * 3 + 1 else a := a div 2; end;
procedure DrawPlain(var a: longint); begin trace := trace * 31 + a; end;
procedure DrawBig(var a: longint); begin trace := trace xor (a shl 7); end;

function OnIdle(t: integer): TState; begin if t mod 3 = 0 then OnIdle := stWalk else OnIdle := stIdle; end;
function OnWalk(t: integer): TState; begin if t mod 5 = 1 then OnWalk := stJump else OnWalk := stWalk; end;
function OnJump(t: integer): TState; begin OnJump := stFall; end;
function OnFall(t: integer): TState; begin if t and 1 = 0 then OnFall := stLand else OnFall := stFall; end;
function OnLand(t: integer): TState; begin if t > 40 then OnLand := stDone else OnLand := stIdle; end;
function OnDone(t: integer): TState; begin OnDone := stDone; end;

{ Dense: a jump table. }
function Dense(k: integer): longint;
begin
  case k of
    0: Dense := 11;
    1: Dense := 23;
    2: Dense := 37;
    3: Dense := 41;
    4: Dense := 59;
    5: Dense := 67;
    6: Dense := 71;
    7: Dense := 83;
    8: Dense := 97;
  else
    Dense := -1;
  end;
end;

{ Sparse: compares. }
function Sparse(k: longint): string;
begin
  case k of
    7: Sparse := 'seven';
    100: Sparse := 'hundred';
    1000..1999: Sparse := 'thousands';
    -5: Sparse := 'minus five';
    65536: Sparse := 'two to sixteen';
  else
    Sparse := 'other';
  end;
end;

var
  i, t: integer;
  s: TState;
  big: longint;
  names: string;
begin
  OldExit := ExitProc;
  ExitProc := @Finish;
  trace := 1;
  actors[0].name := 'slow'; actors[0].think := @ThinkSlow; actors[0].draw := @DrawPlain; actors[0].score := 5;
  actors[1].name := 'fast'; actors[1].think := @ThinkFast; actors[1].draw := @DrawBig; actors[1].score := 7;
  actors[2].name := 'odd'; actors[2].think := @ThinkOdd; actors[2].draw := @DrawPlain; actors[2].score := 27;
  actors[3].name := 'mixed'; actors[3].think := @ThinkOdd; actors[3].draw := @DrawBig; actors[3].score := 1000;
  for t := 1 to 12 do
    for i := 0 to 3 do
    begin
      actors[i].think(actors[i].score);
      actors[i].draw(actors[i].score);
    end;
  names := '';
  for i := 0 to 3 do
  begin
    names := names + actors[i].name + ' ';
    writeln(actors[i].name, ': ', actors[i].score);
  end;
  writeln(names, length(names));

  states[stIdle] := @OnIdle; states[stWalk] := @OnWalk; states[stJump] := @OnJump;
  states[stFall] := @OnFall; states[stLand] := @OnLand; states[stDone] := @OnDone;
  s := stIdle;
  t := 0;
  while (s <> stDone) and (t < 200) do
  begin
    s := states[s](t);
    write(ord(s));
    inc(t);
  end;
  writeln;
  writeln('steps ', t);

  big := 0;
  for i := -1 to 10 do big := big * 7 + Dense(i);
  writeln('dense ', big);
  writeln(Sparse(7), ' ', Sparse(100), ' ', Sparse(1500), ' ', Sparse(-5), ' ', Sparse(65536), ' ', Sparse(3));
  big := 123456789;
  writeln(big div 1000, ' ', big mod 1000, ' ', big * 3, ' ', -big shr 3, ' ', big shl 2);
end.
