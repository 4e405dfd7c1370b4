{ Strings, sets, a state table of records and a small interpreter loop. }
program pas_text;

type
  TCharSet = set of char;
  TToken = (tkWord, tkNumber, tkSpace, tkPunct);
  THandler = procedure(const s: string);

var
  counts: array[TToken] of integer;
  handlers: array[TToken] of THandler;
  OldExit: CodePointer;
  sum: longint;
  longest: string;

procedure Finish;
begin
  ExitProc := OldExit;
  writeln('end of pas_text');
end;

procedure OnWord(const s: string);
begin
  if length(s) > length(longest) then longest := s;
end;

procedure OnNumber(const s: string);
var v: longint; code: word;
begin
  val(s, v, code);
  if code = 0 then sum := sum + v;
end;

procedure OnSpace(const s: string); begin end;
procedure OnPunct(const s: string); begin write('[', s, ']'); end;

function Classify(c: char): TToken;
const
  letters: TCharSet = ['a'..'z', 'A'..'Z', '_'];
  digits: TCharSet = ['0'..'9'];
begin
  if c in letters then Classify := tkWord
  else if c in digits then Classify := tkNumber
  else if c in [' ', #9] then Classify := tkSpace
  else Classify := tkPunct;
end;

procedure Scan(const line: string);
var i, start: integer; kind: TToken;
begin
  i := 1;
  while i <= length(line) do
  begin
    kind := Classify(line[i]);
    start := i;
    while (i <= length(line)) and (Classify(line[i]) = kind) and (kind <> tkPunct) do inc(i);
    if kind = tkPunct then inc(i);
    inc(counts[kind]);
    handlers[kind](copy(line, start, i - start));
  end;
end;

function Upper(const s: string): string;
var i: integer; r: string;
begin
  r := s;
  for i := 1 to length(r) do
    if r[i] in ['a'..'z'] then r[i] := chr(ord(r[i]) - 32);
  Upper := r;
end;

var
  k: TToken;
  vowels, seen: TCharSet;
  c: char;
  n: integer;
  line: string;
begin
  OldExit := ExitProc;
  ExitProc := @Finish;
  handlers[tkWord] := @OnWord; handlers[tkNumber] := @OnNumber;
  handlers[tkSpace] := @OnSpace; handlers[tkPunct] := @OnPunct;
  sum := 0;
  longest := '';
  Scan('the 3 quick foxes, 40 lazy dogs; and 500 sleepy cats!');
  Scan('level_7 of 12 (bonus 1000) -- press fire');
  writeln;
  for k := tkWord to tkPunct do write(ord(k), '=', counts[k], ' ');
  writeln;
  writeln('sum ', sum, ' longest ', longest, ' ', Upper(longest));
  vowels := ['a', 'e', 'i', 'o', 'u'];
  seen := [];
  line := 'a quick brown fox jumps over the lazy dog';
  for n := 1 to length(line) do include(seen, line[n]);
  n := 0;
  for c := 'a' to 'z' do
    if c in seen then inc(n);
  write('letters ', n, ' vowels missing:');
  for c := 'a' to 'z' do
    if (c in vowels) and not (c in seen) then write(' ', c);
  writeln;
  seen := seen * vowels;
  write('common:');
  for c := 'a' to 'z' do if c in seen then write(c);
  writeln;
  str(sum * 1000 + 7, line);
  writeln(line, ' ', length(line), ' ', pos('00', line), ' ', copy(line, 2, 3));
  insert('-', line, 3);
  delete(line, 1, 1);
  writeln(line);
end.
