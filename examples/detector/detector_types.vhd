-- detector_types: the states of the pattern detector, shared by the design and its model's shell.
package detector_types is
  -- idle: nothing of 1011 seen yet; got1, got10, got101: that much of it seen last.
  type detector_state is (idle, got1, got10, got101);
end package;
