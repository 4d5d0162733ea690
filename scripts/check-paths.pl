#!/usr/bin/env perl
# Refuses the ways a file-system path is made from, or read back as, a
# plain (narrow) std::string. Host paths are UTF-8 inside the program; on
# Windows a std::filesystem::path built from a std::string, or read back
# with string(), goes through the ANSI code page and garbles every name
# outside it. The one door is platform/HostPath.h: fsPath(utf8) and
# utf8Path(path). Refused, outside that header:
#   - a path constructed from arguments: fs::path(x), fs::path p(x), fs::path{x}
#   - .string() / .generic_string() (read with utf8Path)
#   - a std::filesystem call, a directory iterator, a file stream, a path
#     variable or a '/' join given a variable this file (or its header)
#     declares as std::string
# The last rule is read from the declarations of the file itself, so it
# sees most cases, not all: a string reached through a call is not seen.
#
#   perl scripts/check-paths.pl [file...]    (default: every C++ file of git)
#
# Files written before the check existed are listed in
# scripts/paths-pending.txt and are skipped until they are next touched:
# mend such a file when you change it and take it off the list.
use strict;
use warnings;

my @files = @ARGV;
if (!@files) {
    my %pending;
    if (open(my $fh, '<', 'scripts/paths-pending.txt')) {
        while (my $line = <$fh>) {
            chomp $line;
            $pending{$line} = 1 if $line ne '';
        }
        close $fh;
    }
    @files = grep { $_ ne 'src/platform/HostPath.h' && !$pending{$_} }
        split /\n/, `git ls-files 'src/*.cpp' 'src/*.h' 'tools/*.cpp' 'tools/*.h' 'tests/*.cpp' 'tests/*.h' 'fuzz/*.cpp'`;
}

my $fs = qr/(?:\bfs|\bstd::filesystem|\bfilesystem)/;
my $bad = 0;

sub slurp {
    my ($name) = @_;
    open(my $fh, '<', $name) or return '';
    local $/;
    my $text = <$fh>;
    close $fh;
    return $text;
}

for my $file (@files) {
    my $text = slurp($file);
    next if $text eq '';
    # The names this file and its header declare as std::string.
    my $decls = $text;
    (my $header = $file) =~ s/\.cpp$/.h/;
    $decls .= slurp($header) if $header ne $file && -f $header;
    my %strings;
    while ($decls =~ /\bstd::string\s*(?:const\s*)?&?\s*([A-Za-z_]\w*)\s*[;=,)({]/g) {
        $strings{$1} = 1;
    }
    my $names = join('|', map { quotemeta } sort keys %strings);
    my $n = 0;
    for my $line (split /\n/, $text) {
        $n++;
        next if $line =~ m{^\s*//};
        (my $code = $line) =~ s{//.*$}{};
        $code =~ s/"(?:[^"\\]|\\.)*"/""/g;
        my @why;
        # (a function returning a path declares its parameters with types)
        push @why, 'a path built from arguments (use fsPath)'
            if $code =~ /$fs\::path\s*[({](?!\s*[)}])/
            || $code =~ /$fs\::path\s+\w+\s*[({](?!\s*[)}])(?!\s*(?:const\s+)?[\w:<>]+\s*[&*]?\s*\w+\s*[,)=])/;
        push @why, 'a path read as a narrow string (use utf8Path)'
            if $code =~ /\.(?:generic_)?string\(\)/;
        if ($names ne '') {
            push @why, 'a std::string given to std::filesystem (use fsPath)'
                if $code =~ /$fs\::\w+\s*\(\s*(?:\*\s*)?(?:$names)\s*[,)]/
                || $code =~ /$fs\::\w*directory_iterator\s+\w+\s*\(\s*(?:$names)\s*[,)]/;
            push @why, 'a file stream opened on a std::string (open it on fsPath(...))'
                if $code =~ /\bstd::[io]?fstream\s+\w+\s*\(\s*(?:(?:$names)\s*[,)]|[^,)]*\+)/
                || $code =~ /(?:\.|->)open\(\s*(?:$names)\s*,\s*std::ios/;
            push @why, 'a path made from a std::string (use fsPath)'
                if $code =~ /$fs\::path\s+\w+\s*=\s*(?:\w+(?:\.|->))*(?:$names)\s*;/;
            push @why, 'a std::string joined to a path (use fsPath)'
                if $code =~ m{(?<![/*])/\s*(?:$names)\b(?!\s*[.(\[])} && $code =~ /path|$fs|dir|folder/i;
        }
        for my $w (@why) {
            print STDERR "$file:$n: $w\n    $line\n";
            $bad = 1;
        }
    }
}
if ($bad) {
    print STDERR "paths must cross into the system through platform/HostPath.h (see scripts/check-paths.pl)\n";
}
exit $bad;
