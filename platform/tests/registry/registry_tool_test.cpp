// wendax-reg tests follow.
