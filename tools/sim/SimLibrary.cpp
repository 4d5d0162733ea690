// The simulated cycler library (see CyclerSim.h).
